#include "store/store_choice.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>

#include "store/akonadi/kde_settings.h"
#include "store/akonadi_loader.h"
#include "store/bus_name.h"
#include "store/eds_loader.h"
#include "tests/fake_store.h"
#include "tests/test_support.h"

namespace tollvane::calendar {
namespace {

using testkit::FakeStore;
using testkit::TemporaryDirectory;
using Way = StoreChoice::Way;

TEST(StoreChoiceTest, VariableThenSettingThenAutomatic) {
    const std::string badVariable =
        "unknown calendar store \"EDS\" in TOLLVANE_CALENDAR_STORE (use vdir, eds or akonadi)";
    const std::string badSetting =
        "unknown calendar store \"khal\" in calendar.conf (use vdir, eds or akonadi)";
    struct Case {
        std::optional<std::string> variable;
        std::optional<std::string> setting;
        bool calendarDirSet;
        StoreChoice expected;
        bool kdeDesktop = false;
    };
    const Case cases[] = {
        {"eds", std::nullopt, true, {Way::eds, {}}},  // an explicit choice beats the directory
        {"vdir", "eds", false, {Way::vdir, {}}},      // the variable beats the setting
        {"eds", "vdir", false, {Way::eds, {}}},
        {std::nullopt, "eds", true, {Way::eds, {}}},
        {std::nullopt, "vdir", false, {Way::vdir, {}}},
        {"", "eds", false, {Way::eds, {}}},  // empty counts as unset
        {std::nullopt, "", false, {Way::firstAnswering, {}}},
        {std::nullopt, std::nullopt, true, {Way::vdir, {}}},
        {std::nullopt, std::nullopt, false, {Way::firstAnswering, {}}},
        {std::nullopt, std::nullopt, false, {Way::firstAnswering, {}, true}, true},
        {std::nullopt, std::nullopt, true, {Way::vdir, {}}, true},
        {"akonadi", "eds", true, {Way::akonadi, {}}},
        {std::nullopt, "akonadi", false, {Way::akonadi, {}}},
        {"Akonadi",
         std::nullopt,
         false,
         {Way::invalid,
          "unknown calendar store \"Akonadi\" in TOLLVANE_CALENDAR_STORE (use vdir, eds or "
          "akonadi)"}},
        {"EDS", "vdir", false, {Way::invalid, badVariable}},  // names are exact
        {std::nullopt, "khal", true, {Way::invalid, badSetting}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chooseStore({c.variable, c.setting, c.calendarDirSet, c.kdeDesktop}), c.expected)
            << c.variable.value_or("-") << " / " << c.setting.value_or("-") << " / "
            << c.calendarDirSet;
    }
}

// Factories that note what was made; EDS and Akonadi answer or not as the test says.
struct Factories {
    bool edsAnswers = false;
    bool akonadiAnswers = false;
    std::vector<std::string> made;

    StoreFactories::Probe probe(const std::string& name, const bool& answers,
                                const std::string& sentence) {
        return [this, name, &answers, sentence](
                   bool probing, std::string& why) -> std::unique_ptr<CalendarStore> {
            made.push_back(probing ? name + "?" : name);
            if (answers) return std::make_unique<FakeStore>();
            why = sentence;
            return nullptr;
        };
    }

    StoreFactories get() {
        return {[this] {
                    made.push_back("vdir");
                    return std::make_unique<FakeStore>();
                },
                probe("eds", edsAnswers, "Evolution Data Server cannot be reached: nobody home."),
                probe("akonadi", akonadiAnswers, "Akonadi is not running.")};
    }
};

TEST(StoreChoiceTest, ChosenStoreIsMadeOnFirstUseAndFallsBackOnlyWhenAutomatic) {
    struct Case {
        Way way;
        bool edsAnswers;
        std::vector<std::string> made;
        std::string error;  // empty: the store serves
        bool akonadiAnswers = false;
        bool akonadiFirst = false;
    };
    const Case cases[] = {
        {Way::vdir, true, {"vdir"}, ""},
        {Way::eds, true, {"eds"}, ""},
        {Way::eds, false, {"eds"}, "Evolution Data Server cannot be reached: nobody home."},
        {Way::firstAnswering, true, {"eds?"}, ""},
        {Way::firstAnswering, false, {"eds?", "akonadi?", "vdir"}, ""},
        {Way::invalid, true, {}, "bad choice"},
        {Way::akonadi, true, {"akonadi"}, "", true},
        {Way::akonadi, true, {"akonadi"}, "Akonadi is not running."},
        {Way::firstAnswering, false, {"eds?", "akonadi?"}, "", true},
        {Way::firstAnswering, true, {"akonadi?"}, "", true, true},  // on a KDE desktop
        {Way::firstAnswering, true, {"akonadi?", "eds?"}, "", false, true},
        {Way::firstAnswering, false, {"akonadi?", "eds?", "vdir"}, "", false, true},
    };
    for (const auto& c : cases) {
        Factories factories;
        factories.edsAnswers = c.edsAnswers;
        factories.akonadiAnswers = c.akonadiAnswers;
        ChosenStore store({c.way, c.way == Way::invalid ? "bad choice" : "", c.akonadiFirst},
                          factories.get());
        EXPECT_TRUE(factories.made.empty());
        try {
            store.authorizationStatus(EntityType::event);
            store.calendars(EntityType::event);
            EXPECT_EQ(c.error, "");
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.error);
        }
        EXPECT_EQ(factories.made, c.made) << static_cast<int>(c.way) << " " << c.edsAnswers;
    }
}

// A unix socket that accepts connections while the object lives.
class ListeningSocket {
  public:
    explicit ListeningSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 4), 0);
    }
    ~ListeningSocket() { ::close(fd_); }

  private:
    int fd_;
};

EnvironmentLookup lookupIn(std::map<std::string, std::string> variables) {
    return
        [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
            auto found = variables.find(name);
            if (found == variables.end()) return std::nullopt;
            return found->second;
        };
}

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
    };
    for (const auto& c : cases) {
        EXPECT_EQ(busListening(c.address), c.listening) << c.address;
    }
}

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

TEST(EdsModuleTest, MissingModuleIsAReadableSentence) {
    TemporaryDirectory dir;
    std::string why;
    EXPECT_EQ(openEdsStoreModule({dir.path() / "absent.so"}, {}, why), nullptr);
    EXPECT_EQ(why,
              "Evolution Data Server support is not installed (tollvane-calendar-eds.so is "
              "missing).");
    const auto candidates = edsModuleCandidates("/opt/tv/bin/tollvane-calendar");
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].filename(), "tollvane-calendar-eds.so");
    EXPECT_EQ(candidates[1], "/opt/tv/bin/tollvane-calendar-eds.so");
}

TEST(AkonadiModuleTest, ServerNameModuleAndAMissingModule) {
    EXPECT_EQ(akonadiServerBusName(lookupIn({})), "org.freedesktop.Akonadi");
    EXPECT_EQ(akonadiServerBusName(lookupIn({{"AKONADI_INSTANCE", ""}})),
              "org.freedesktop.Akonadi");
    EXPECT_EQ(akonadiServerBusName(lookupIn({{"AKONADI_INSTANCE", "test"}})),
              "org.freedesktop.Akonadi.test");
    TemporaryDirectory dir;
    std::string why;
    EXPECT_EQ(openAkonadiStoreModule({dir.path() / "absent.so"}, {}, why), nullptr);
    EXPECT_EQ(why,
              "Akonadi support is not installed (tollvane-calendar-akonadi.so is missing; it "
              "comes with the tollvane-akonadi package).");
    const auto candidates = akonadiModuleCandidates("/opt/tv/bin/tollvane-calendar");
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].filename(), "tollvane-calendar-akonadi.so");
    EXPECT_EQ(candidates[1], "/opt/tv/bin/tollvane-calendar-akonadi.so");
}

TEST(BusNameTest, NoAnswerWithinTheLimitWhenNobodySpeaksOrListens) {
    TemporaryDirectory dir;
    const std::string mute = (dir.path() / "mute").string();
    ListeningSocket bus(mute);  // accepts connections but never answers
    for (const std::string& address :
         {"unix:path=" + mute, "unix:path=" + dir.path().string() + "/absent",
          std::string("tcp:host=127.0.0.1,port=1"), std::string()}) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(
            busNameHasOwner(address, "org.freedesktop.Akonadi", std::chrono::milliseconds(200)),
            std::nullopt)
            << address;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << address;
    }
}

TEST(KdeSettingsTest, DefaultCalendarFromCalendarSupportRc) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> id;
    };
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

}  // namespace
}  // namespace tollvane::calendar
