/*
 * Tests how the tool decides which calendar store to use and when that store is made. chooseStore
 * turns the TOLLVANE_CALENDAR_STORE variable, the calendar.conf setting and the environment into a
 * StoreChoice: one named store, an ordered list to probe, or an error. ChosenStore then makes the
 * store through a StoreMaker only on first use. Further tests cover the session bus helpers that
 * decide whether Evolution Data Server or Akonadi can be reached, locating store modules, the
 * Akonadi bus name, and reading KDE's default calendar and configuration directory. lookupIn
 * replaces the process environment with a fixed map, so each case sees only the variables it
 * lists.
 */
#include "store/store_choice.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "store/akonadi/akonadi_row.h"
#include "store/akonadi/kde_settings.h"
#include "store/eds/eds_row.h"
#include "store/module_loader.h"
#include "store/session_bus.h"
#include "store/vdir/vdir_store.h"
#include "tests/fake_store.h"
#include "tests/test_support.h"

namespace tollvane::calendar {
namespace {

using testkit::FakeStore;
using testkit::TemporaryDirectory;
using Way = StoreChoice::Way;

// Builds an EnvironmentLookup over a fixed map. A listed name yields its value, even an empty one,
// and any other name yields nullopt.
EnvironmentLookup lookupIn(std::map<std::string, std::string> variables) {
    return
        [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
            auto found = variables.find(name);
            if (found == variables.end()) return std::nullopt;
            return found->second;
        };
}

// Expected precedence: a non-empty variable beats the setting, and a non-empty setting beats
// automatic choice. With neither, a set TOLLVANE_CALENDAR_DIR selects vdir; otherwise the stores
// are probed, with Akonadi first on a KDE desktop.
TEST(StoreChoiceTest, VariableThenSettingThenAutomatic) {
    const std::string badVariable =
        "unknown calendar store \"EDS\" in TOLLVANE_CALENDAR_STORE (use vdir, eds or akonadi)";
    const std::string badSetting =
        "unknown calendar store \"khal\" in calendar.conf (use vdir, eds or akonadi)";
    // Way::one names a single store to make; Way::firstAnswering lists stores to try in order, and
    // in every case here vdir is the last one.
    const StoreChoice vdir{Way::one, {"vdir"}, {}};
    const StoreChoice eds{Way::one, {"eds"}, {}};
    const StoreChoice akonadi{Way::one, {"akonadi"}, {}};
    const StoreChoice edsIfAnswering{Way::firstAnswering, {"eds", "akonadi", "vdir"}, {}};
    const StoreChoice akonadiFirst{Way::firstAnswering, {"akonadi", "eds", "vdir"}, {}};
    struct Case {
        std::optional<std::string> variable;
        std::optional<std::string> setting;
        bool calendarDirSet;
        StoreChoice expected;
        bool kdeDesktop = false;
    };
    // An invalid name is reported with its source and the valid names. Matching is case-sensitive:
    // Akonadi and EDS are rejected even though akonadi and eds are accepted.
    const Case cases[] = {
        {"eds", std::nullopt, true, eds},  // an explicit choice beats the directory
        {"vdir", "eds", false, vdir},      // the variable beats the setting
        {"eds", "vdir", false, eds},
        {std::nullopt, "eds", true, eds},
        {std::nullopt, "vdir", false, vdir},
        {"", "eds", false, eds},  // empty counts as unset
        {std::nullopt, "", false, edsIfAnswering},
        {std::nullopt, std::nullopt, true, vdir},
        {std::nullopt, std::nullopt, false, edsIfAnswering},
        {std::nullopt, std::nullopt, false, akonadiFirst, true},
        {std::nullopt, std::nullopt, true, vdir, true},
        {"akonadi", "eds", true, akonadi},
        {std::nullopt, "akonadi", false, akonadi},
        {"Akonadi",
         std::nullopt,
         false,
         {Way::invalid,
          {},
          "unknown calendar store \"Akonadi\" in TOLLVANE_CALENDAR_STORE (use vdir, eds or "
          "akonadi)"}},
        {"EDS", "vdir", false, {Way::invalid, {}, badVariable}},  // names are exact
        {std::nullopt, "khal", true, {Way::invalid, {}, badSetting}},
    };
    // The table is built from an empty argument; the error messages list the names of its rows.
    const StoreTable table = storesOfThisTool({});
    for (const auto& c : cases) {
        std::map<std::string, std::string> variables;
        if (c.calendarDirSet) variables["TOLLVANE_CALENDAR_DIR"] = "/somewhere";
        if (c.kdeDesktop) variables["XDG_CURRENT_DESKTOP"] = "KDE";
        EXPECT_EQ(chooseStore(table, {c.variable, c.setting, lookupIn(variables)}), c.expected)
            << c.variable.value_or("-") << " / " << c.setting.value_or("-") << " / "
            << c.calendarDirSet << " / " << c.kdeDesktop;
    }
}

// A row detected on its home desktop comes first; the names in errors follow the table.
TEST(StoreChoiceTest, HomeDesktopFirstThenTableOrderThenTheFallback) {
    StoreTable table = storesOfThisTool({});
    // An extra row whose detect always succeeds and whose home desktop is KDE, appended after the
    // tool's own rows.
    table.push_back({.name = "kde", .homeDesktop = "KDE", .detect = [](auto&) { return true; }});
    struct Case {
        std::string desktop;
        std::vector<std::string> stores;
    };
    // In the expected order, rows whose home desktop appears as a whole entry of the
    // colon-separated XDG_CURRENT_DESKTOP move to the front, matched without regard to case: kde
    // in X-Cinnamon:kde counts, KDEish does not. The other rows keep table order, and vdir stays
    // last.
    const Case cases[] = {
        {"", {"eds", "akonadi", "kde", "vdir"}},
        {"GNOME", {"eds", "akonadi", "kde", "vdir"}},
        {"KDE", {"akonadi", "kde", "eds", "vdir"}},
        {"X-Cinnamon:kde", {"akonadi", "kde", "eds", "vdir"}},
        {"KDEish", {"eds", "akonadi", "kde", "vdir"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chooseStore(table, {std::nullopt, std::nullopt,
                                      lookupIn({{"XDG_CURRENT_DESKTOP", c.desktop}})}),
                  (StoreChoice{Way::firstAnswering, c.stores, {}}))
            << c.desktop;
    }
    // An unknown name lists every table row in table order, so the added kde row appears in the
    // message.
    EXPECT_EQ(chooseStore(table, {"kwallet", std::nullopt, lookupIn({})}).error,
              "unknown calendar store \"kwallet\" in TOLLVANE_CALENDAR_STORE (use vdir, eds, "
              "akonadi or kde)");
}

// A maker that notes what was made; EDS and Akonadi answer or not as the test says.
struct Maker {
    bool edsAnswers = false;
    bool akonadiAnswers = false;
    std::vector<std::string> made;

    // The maker records each name it is asked for, with ? appended when probing. vdir always comes
    // back, while eds and akonadi come back only when their flag is set; otherwise why gets a
    // sentence and nullptr is returned.
    StoreMaker get() {
        return [this](const std::string& name, bool probing,
                      std::string& why) -> std::unique_ptr<CalendarStore> {
            made.push_back(name + (probing ? "?" : ""));
            const bool akonadi = name == "akonadi";
            // akonadi follows akonadiAnswers, and every other name except vdir follows edsAnswers.
            if (name == "vdir" || (akonadi ? akonadiAnswers : edsAnswers)) {
                return std::make_unique<FakeStore>();
            }
            why = akonadi ? "Akonadi is not running."
                          : "Evolution Data Server cannot be reached: nobody home.";
            return nullptr;
        };
    }
};

// Nothing may be made before the first call. Way::one makes its store without probing, and a
// failure becomes the thrown error. Way::firstAnswering probes each store in order and makes the
// last one, vdir, without probing. Way::invalid makes nothing and throws its error.
TEST(StoreChoiceTest, ChosenStoreIsMadeOnFirstUseAndFallsBackOnlyWhenAutomatic) {
    const StoreChoice vdir{Way::one, {"vdir"}, {}};
    const StoreChoice eds{Way::one, {"eds"}, {}};
    const StoreChoice edsIfAnswering{Way::firstAnswering, {"eds", "vdir"}, {}};
    const StoreChoice invalid{Way::invalid, {}, "bad choice"};
    const StoreChoice akonadi{Way::one, {"akonadi"}, {}};
    const StoreChoice automatic{Way::firstAnswering, {"eds", "akonadi", "vdir"}, {}};
    const StoreChoice onKde{Way::firstAnswering, {"akonadi", "eds", "vdir"}, {}};
    struct Case {
        StoreChoice choice;
        bool edsAnswers;
        std::vector<std::string> made;
        std::string error;  // empty: the store serves
        bool akonadiAnswers = false;
    };
    // For example, automatic with Akonadi answering probes eds, which fails, then akonadi, which
    // answers, so vdir is never made.
    const Case cases[] = {
        {vdir, true, {"vdir"}, ""},
        {eds, true, {"eds"}, ""},
        {eds, false, {"eds"}, "Evolution Data Server cannot be reached: nobody home."},
        {edsIfAnswering, true, {"eds?"}, ""},
        {edsIfAnswering, false, {"eds?", "vdir"}, ""},
        {invalid, true, {}, "bad choice"},
        {akonadi, true, {"akonadi"}, "", true},
        {akonadi, true, {"akonadi"}, "Akonadi is not running."},
        {automatic, false, {"eds?", "akonadi?", "vdir"}, ""},
        {automatic, false, {"eds?", "akonadi?"}, "", true},
        {onKde, true, {"akonadi?"}, "", true},
        {onKde, true, {"akonadi?", "eds?"}, ""},
        {onKde, false, {"akonadi?", "eds?", "vdir"}, ""},
    };
    for (const auto& c : cases) {
        Maker maker;
        maker.edsAnswers = c.edsAnswers;
        maker.akonadiAnswers = c.akonadiAnswers;
        ChosenStore store(c.choice, maker.get());
        EXPECT_TRUE(maker.made.empty());
        try {
            store.authorizationStatus(EntityType::event);
            // A second call on the same store must not make another one, so made lists each store
            // at most once.
            store.calendars(EntityType::event);
            EXPECT_EQ(c.error, "");
        } catch (const std::runtime_error& error) {
            // With a failing store the first call throws, and the second is never reached.
            EXPECT_EQ(error.what(), c.error);
        }
        EXPECT_EQ(maker.made, c.made) << static_cast<int>(c.choice.way) << " " << c.edsAnswers;
    }
}

// A unix socket that accepts connections while the object lives.
class ListeningSocket {
  public:
    // The address struct is zeroed and the copy stops one byte short, so sun_path stays terminated
    // even for a long path.
    explicit ListeningSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Nothing ever calls accept: the kernel completes connections into the listen backlog, so
        // clients connect but never get an answer.
        EXPECT_EQ(::listen(fd_, 4), 0);
    }
    ~ListeningSocket() { ::close(fd_); }

  private:
    int fd_;
};

// A non-empty DBUS_SESSION_BUS_ADDRESS is expected back as it stands, except an autolaunch
// address, which gives nothing and starts no bus. Otherwise the bus socket in XDG_RUNTIME_DIR is
// used when present, and nothing is returned when it is absent.
TEST(SessionBusTest, AddressFromTheVariableOrTheRuntimeDirectoryNeverAutolaunch) {
    TemporaryDirectory withBus;
    TemporaryDirectory withoutBus;
    ListeningSocket bus((withBus.path() / "bus").string());
    const std::string runtimeBus = "unix:path=" + (withBus.path() / "bus").string();
    struct Case {
        std::map<std::string, std::string> variables;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"XDG_RUNTIME_DIR", withBus.path()}},
         "unix:path=/x"},
        {{{"XDG_RUNTIME_DIR", withBus.path()}}, runtimeBus},
        {{{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", withBus.path()}}, runtimeBus},
        {{{"XDG_RUNTIME_DIR", withoutBus.path()}}, std::nullopt},
        {{}, std::nullopt},
        {{{"DBUS_SESSION_BUS_ADDRESS", "autolaunch:"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sessionBusAddress(lookupIn(c.variables)), c.expected);
    }
}

// Every entry of a semicolon-separated address is tried, and one listening unix path is enough.
// Values are percent-decoded (%20 is a space), and extra pairs such as guid are ignored. A regular
// file, a missing path or an abstract socket nobody holds does not listen. A tcp entry counts as
// listening even for port 1, but a malformed entry anywhere makes the whole address fail, even
// after a tcp entry.
TEST(SessionBusTest, ListeningMeansAUnixSocketAcceptsOrAnotherTransport) {
    TemporaryDirectory dir;
    const std::string live = (dir.path() / "live bus").string();
    ListeningSocket bus(live);
    const std::string dead = (dir.path() / "dead").string();
    { std::ofstream(dead) << ""; }
    struct Case {
        std::string address;
        bool listening;
    };
    const Case cases[] = {
        {"unix:path=" + live, true},
        {"unix:path=" + dir.path().string() + "/live%20bus,guid=1234", true},
        {"unix:path=" + dead, false},
        {"unix:path=" + dir.path().string() + "/absent", false},
        {"unix:path=" + dead + ";unix:path=" + dir.path().string() + "/live%20bus", true},
        {"unix:abstract=tollvane-test-nobody-listens-here", false},
        {"tcp:host=127.0.0.1,port=1", true},
        {"", false},
        // not addresses: broken escapes, no transport, a pair without '='
        {"unix:path=%zz", false},
        {"unix:path=" + dir.path().string() + "/live%2", false},
        {"tcp:host=127.0.0.1,port=1;unix:path=%", false},
        {"nonsense", false},
        {"unix:path", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(busListening(c.address), c.listening) << c.address;
    }
}

TEST(SessionBusTest, ABusThatIsNotThereOrNotValidIsASentenceAndNothingIsDetected) {
    const std::string title = "Evolution Data Server";
    EXPECT_EQ(useSessionBus(lookupIn({}), title),
              "Evolution Data Server cannot be reached: there is no session bus "
              "(DBUS_SESSION_BUS_ADDRESS is not set).");
    const auto malformed = lookupIn({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=%zz"}});
    EXPECT_EQ(useSessionBus(malformed, title),
              "Evolution Data Server cannot be reached: the session bus address in "
              "DBUS_SESSION_BUS_ADDRESS is not valid.");
    // %41 is a complete escape, so that address is valid, while %zz is not.
    EXPECT_FALSE(busAddressValid("unix:path=%zz"));
    EXPECT_TRUE(busAddressValid("unix:path=/run/user/1000/bus,guid=%41"));
    // An invalid address also means Evolution Data Server is not detected.
    EXPECT_FALSE(edsDetected(malformed));
}

// The Sources7 service file is expected to be looked for in XDG_DATA_HOME and in each
// XDG_DATA_DIRS entry. An empty entry between the colons does no harm, and XDG_DATA_HOME is used
// even when HOME points nowhere. A directory holding only another service does not count.
TEST(SessionBusTest, RegistryServiceLookedForInTheDataDirectories) {
    TemporaryDirectory home;
    TemporaryDirectory system;
    TemporaryDirectory empty;
    for (const auto& dir : {home.path(), system.path()})
        std::filesystem::create_directories(dir / "dbus-1" / "services");
    std::ofstream(home.path() / "dbus-1" / "services" / "org.example.Other.service") << "";
    std::ofstream(system.path() / "dbus-1" / "services" /
                  "org.gnome.evolution.dataserver.Sources7.service")
        << "";
    EXPECT_TRUE(registryServiceInstalled(
        lookupIn({{"XDG_DATA_HOME", home.path()},
                  {"XDG_DATA_DIRS", empty.path().string() + "::" + system.path().string()}})));
    EXPECT_TRUE(registryServiceInstalled(lookupIn({{"HOME", "/nonexistent"},
                                                   {"XDG_DATA_HOME", system.path()},
                                                   {"XDG_DATA_DIRS", empty.path()}})));
    EXPECT_FALSE(registryServiceInstalled(
        lookupIn({{"XDG_DATA_HOME", home.path()}, {"XDG_DATA_DIRS", empty.path()}})));
}

TEST(StoreModuleTest, MissingModuleIsAReadableSentence) {
    TemporaryDirectory dir;
    const StoreRow eds = edsStoreRow();
    std::string why;
    // An empty directory holds no module, so nullptr comes back with a sentence naming the file.
    EXPECT_EQ(openStoreModule(eds.module, eds.title, {dir.path()}, {}, why), nullptr);
    EXPECT_EQ(why,
              "Evolution Data Server support is not installed (tollvane-calendar-eds.so is "
              "missing).");
    // Two directories are expected. Only the file name of the first is checked; the second is the
    // executable's own directory.
    const auto directories = moduleDirectories("/opt/tv/bin/tollvane-calendar");
    ASSERT_EQ(directories.size(), 2u);
    EXPECT_EQ((directories[0] / eds.module.fileName).filename(), "tollvane-calendar-eds.so");
    EXPECT_EQ(directories[1] / eds.module.fileName, "/opt/tv/bin/tollvane-calendar-eds.so");
}

TEST(AkonadiRowTest, ServerNameModuleAndAMissingModule) {
    // The default name gets a dot and AKONADI_INSTANCE appended when that variable is non-empty.
    EXPECT_EQ(akonadiServerBusName(lookupIn({})), "org.freedesktop.Akonadi");
    EXPECT_EQ(akonadiServerBusName(lookupIn({{"AKONADI_INSTANCE", ""}})),
              "org.freedesktop.Akonadi");
    EXPECT_EQ(akonadiServerBusName(lookupIn({{"AKONADI_INSTANCE", "test"}})),
              "org.freedesktop.Akonadi.test");
    TemporaryDirectory dir;
    const StoreRow akonadi = akonadiStoreRow();
    std::string why;
    EXPECT_EQ(openStoreModule(akonadi.module, akonadi.title, {dir.path()}, {}, why), nullptr);
    // Unlike the EDS sentence, the Akonadi one also names the package the module comes with.
    EXPECT_EQ(why,
              "Akonadi support is not installed (tollvane-calendar-akonadi.so is missing; it "
              "comes with the tollvane-akonadi package).");
    const auto directories = moduleDirectories("/opt/tv/bin/tollvane-calendar");
    ASSERT_EQ(directories.size(), 2u);
    EXPECT_EQ((directories[0] / akonadi.module.fileName).filename(),
              "tollvane-calendar-akonadi.so");
    EXPECT_EQ(directories[1] / akonadi.module.fileName, "/opt/tv/bin/tollvane-calendar-akonadi.so");
}

TEST(AkonadiRowTest, NoBusOrABusThatDoesNotAnswerIsASentence) {
    TemporaryDirectory dir;
    const std::string mute = (dir.path() / "mute").string();
    ListeningSocket bus(mute);  // accepts connections but never answers
    const StoreRow akonadi = akonadiStoreRow();
    struct Case {
        std::map<std::string, std::string> variables;
        bool detected;
        std::string why;
    };
    const Case cases[] = {
        {{},
         false,
         "Akonadi cannot be reached: there is no session bus (DBUS_SESSION_BUS_ADDRESS is not "
         "set)."},
        {{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=%zz"}},
         false,
         "Akonadi cannot be reached: the session bus address in DBUS_SESSION_BUS_ADDRESS is not "
         "valid."},
        {{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + mute}},
         true,
         "Akonadi cannot be reached: the session bus does not answer."},
    };
    // prepare sets the process's bus address: put back what it was.
    const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Restored after the loop, whether the variable was set or not, so later tests see the process
    // environment as before.
    const std::optional<std::string> saved =
        before ? std::optional<std::string>(before) : std::nullopt;
    for (const auto& c : cases) {
        const auto lookup = lookupIn(c.variables);
        // For the mute socket, detect succeeds yet prepare reports that the bus does not answer.
        EXPECT_EQ(akonadi.detect(lookup), c.detected);
        EXPECT_EQ(akonadi.prepare(lookup), c.why);
    }
    if (saved) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

TEST(BusNameTest, NoAnswerWithinTheLimitWhenNobodySpeaksOrListens) {
    TemporaryDirectory dir;
    const std::string mute = (dir.path() / "mute").string();
    ListeningSocket bus(mute);  // accepts connections but never answers
    // Each address either accepts without replying, has nothing behind it, refuses, is empty or is
    // malformed, and none of them is expected to give an answer.
    for (const std::string& address :
         {"unix:path=" + mute, "unix:path=" + dir.path().string() + "/absent",
          std::string("tcp:host=127.0.0.1,port=1"), std::string(), std::string("unix:path=%zz")}) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(
            busNameHasOwner(address, "org.freedesktop.Akonadi", std::chrono::milliseconds(200)),
            std::nullopt)
            << address;
        // The bound is far above the 200 ms limit; it catches a wait that ignores the limit rather
        // than timing it closely.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << address;
    }
}

TEST(KdeSettingsTest, DefaultCalendarFromCalendarSupportRc) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> id;
    };
    // Only the key in the [Calendar] group counts, and spaces around key and value and a trailing
    // CR are ignored. The value must be a whole integer. -1 and localized keys give nothing, and a
    // repeated key takes its last value.
    const Case cases[] = {
        {"[Calendar]\nDefault Calendar=12\n", 12},
        {"[General]\nDefault Calendar=3\n\n[Calendar]\n Default Calendar = 7 \r\n", 7},
        {"[General]\nDefault Calendar=3\n", std::nullopt},    // another group's key
        {"[Calendar]\nDefault Calendar=-1\n", std::nullopt},  // KDE's "none"
        {"[Calendar]\nDefault Calendar=12x\n", std::nullopt},
        {"[Calendar]\nDefault Calendar=4\nDefault Calendar=5\n", 5},  // the last one counts
        {"[Calendar]\nDefault Calendar[de]=4\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kdeDefaultCalendarId(c.text), c.id) << c.text;
}

TEST(KdeSettingsTest, ConfigDirectoryFromXdgConfigHomeElseHome) {
    // XDG_CONFIG_HOME is used when non-empty, otherwise HOME followed by /.config. With no HOME,
    // or with no lookup function at all, the result is /.config.
    EXPECT_EQ(kdeConfigDir(lookupIn({{"XDG_CONFIG_HOME", "/x/conf"}, {"HOME", "/h"}})), "/x/conf");
    EXPECT_EQ(kdeConfigDir(lookupIn({{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}})), "/h/.config");
    EXPECT_EQ(kdeConfigDir(lookupIn({})), "/.config");
    EXPECT_EQ(kdeConfigDir({}), "/.config");
}

}  // namespace
}  // namespace tollvane::calendar
