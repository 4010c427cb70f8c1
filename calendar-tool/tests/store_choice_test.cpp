#include "store/store_choice.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>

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

EnvironmentLookup lookupIn(std::map<std::string, std::string> variables) {
    return
        [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
            auto found = variables.find(name);
            if (found == variables.end()) return std::nullopt;
            return found->second;
        };
}

TEST(StoreChoiceTest, VariableThenSettingThenAutomatic) {
    const std::string badVariable =
        "unknown calendar store \"EDS\" in TOLLVANE_CALENDAR_STORE (use vdir or eds)";
    const std::string badSetting =
        "unknown calendar store \"khal\" in calendar.conf (use vdir or eds)";
    const StoreChoice vdir{Way::one, {"vdir"}, {}};
    const StoreChoice eds{Way::one, {"eds"}, {}};
    const StoreChoice edsIfAnswering{Way::firstAnswering, {"eds", "vdir"}, {}};
    struct Case {
        std::optional<std::string> variable;
        std::optional<std::string> setting;
        bool calendarDirSet;
        StoreChoice expected;
    };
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
        {"EDS", "vdir", false, {Way::invalid, {}, badVariable}},  // names are exact
        {std::nullopt, "khal", true, {Way::invalid, {}, badSetting}},
    };
    const StoreTable table = storesOfThisTool({});
    for (const auto& c : cases) {
        std::map<std::string, std::string> variables;
        if (c.calendarDirSet) variables["TOLLVANE_CALENDAR_DIR"] = "/somewhere";
        EXPECT_EQ(chooseStore(table, {c.variable, c.setting, lookupIn(variables)}), c.expected)
            << c.variable.value_or("-") << " / " << c.setting.value_or("-") << " / "
            << c.calendarDirSet;
    }
}

// A row detected on its home desktop comes first; the names in errors follow the table.
TEST(StoreChoiceTest, HomeDesktopFirstThenTableOrderThenTheFallback) {
    StoreTable table = storesOfThisTool({});
    table.push_back({.name = "kde", .homeDesktop = "KDE", .detect = [](auto&) { return true; }});
    struct Case {
        std::string desktop;
        std::vector<std::string> stores;
    };
    const Case cases[] = {
        {"", {"eds", "kde", "vdir"}},       {"GNOME", {"eds", "kde", "vdir"}},
        {"KDE", {"kde", "eds", "vdir"}},    {"X-Cinnamon:kde", {"kde", "eds", "vdir"}},
        {"KDEish", {"eds", "kde", "vdir"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chooseStore(table, {std::nullopt, std::nullopt,
                                      lookupIn({{"XDG_CURRENT_DESKTOP", c.desktop}})}),
                  (StoreChoice{Way::firstAnswering, c.stores, {}}))
            << c.desktop;
    }
    EXPECT_EQ(chooseStore(table, {"akonadi", std::nullopt, lookupIn({})}).error,
              "unknown calendar store \"akonadi\" in TOLLVANE_CALENDAR_STORE (use vdir, eds or "
              "kde)");
}

// A maker that notes what was made; EDS answers or not as the test says.
struct Maker {
    bool edsAnswers = false;
    std::vector<std::string> made;

    StoreMaker get() {
        return [this](const std::string& name, bool probing,
                      std::string& why) -> std::unique_ptr<CalendarStore> {
            made.push_back(name + (probing ? "?" : ""));
            if (name == "vdir" || edsAnswers) return std::make_unique<FakeStore>();
            why = "Evolution Data Server cannot be reached: nobody home.";
            return nullptr;
        };
    }
};

TEST(StoreChoiceTest, ChosenStoreIsMadeOnFirstUseAndFallsBackOnlyWhenAutomatic) {
    const StoreChoice vdir{Way::one, {"vdir"}, {}};
    const StoreChoice eds{Way::one, {"eds"}, {}};
    const StoreChoice edsIfAnswering{Way::firstAnswering, {"eds", "vdir"}, {}};
    const StoreChoice invalid{Way::invalid, {}, "bad choice"};
    struct Case {
        StoreChoice choice;
        bool edsAnswers;
        std::vector<std::string> made;
        std::string error;  // empty: the store serves
    };
    const Case cases[] = {
        {vdir, true, {"vdir"}, ""},
        {eds, true, {"eds"}, ""},
        {eds, false, {"eds"}, "Evolution Data Server cannot be reached: nobody home."},
        {edsIfAnswering, true, {"eds?"}, ""},
        {edsIfAnswering, false, {"eds?", "vdir"}, ""},
        {invalid, true, {}, "bad choice"},
    };
    for (const auto& c : cases) {
        Maker maker;
        maker.edsAnswers = c.edsAnswers;
        ChosenStore store(c.choice, maker.get());
        EXPECT_TRUE(maker.made.empty());
        try {
            store.authorizationStatus(EntityType::event);
            store.calendars(EntityType::event);
            EXPECT_EQ(c.error, "");
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.error);
        }
        EXPECT_EQ(maker.made, c.made) << static_cast<int>(c.choice.way) << " " << c.edsAnswers;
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
    EXPECT_FALSE(busAddressValid("unix:path=%zz"));
    EXPECT_TRUE(busAddressValid("unix:path=/run/user/1000/bus,guid=%41"));
    EXPECT_FALSE(edsDetected(malformed));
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

TEST(StoreModuleTest, MissingModuleIsAReadableSentence) {
    TemporaryDirectory dir;
    const StoreRow eds = edsStoreRow();
    std::string why;
    EXPECT_EQ(openStoreModule(eds.module, eds.title, {dir.path()}, {}, why), nullptr);
    EXPECT_EQ(why,
              "Evolution Data Server support is not installed (tollvane-calendar-eds.so is "
              "missing).");
    const auto directories = moduleDirectories("/opt/tv/bin/tollvane-calendar");
    ASSERT_EQ(directories.size(), 2u);
    EXPECT_EQ((directories[0] / eds.module.fileName).filename(), "tollvane-calendar-eds.so");
    EXPECT_EQ(directories[1] / eds.module.fileName, "/opt/tv/bin/tollvane-calendar-eds.so");
}

}  // namespace
}  // namespace tollvane::calendar
