// The web console's configuration: the listen address as the command line
// and the [console] table give it, the tokens the file may hold, and the
// refusals, none of which echoes a token.
#include <gtest/gtest.h>

#include <string>

#include "program/config.h"
#include "program/console_config.h"
#include "temp_folder.h"

using namespace bridge::program;

namespace {

// Follows the console's settings from text to an accepted configuration. ParseListen splits one
// ADDRESS:PORT text, LoadConfigFile turns a TOML file into a BridgeConfig or an error that begins
// with the file and line, and CheckConfig judges a filled configuration, whether a file or code
// filled it. The tests go the same way: the address alone, then whole files, good and bad, then a
// configuration set up field by field.
TEST(ConsoleConfig, ListenAddresses)
{
    struct Case {
        const char* text;
        bool ok;
        const char* address;
        uint16_t port;
        bool loopback;
    };
    // The port must be 1 to 65535 in digits alone, so 0, 65536 and +90 are refused. The address
    // must be numeric, which rules out localhost, and IPv6 needs its brackets: without them
    // ::1:9090 could itself be read as an address.
    const Case cases[] = {
        {"127.0.0.1:9090", true, "127.0.0.1", 9090, true},
        {"127.1.2.3:1", true, "127.1.2.3", 1, true},
        {"0.0.0.0:65535", true, "0.0.0.0", 65535, false},
        {"192.0.2.10:8080", true, "192.0.2.10", 8080, false},
        {"[::1]:9090", true, "::1", 9090, true},
        {"[::]:9090", true, "::", 9090, false},
        {"127.0.0.1", false, "", 0, false},
        {"127.0.0.1:", false, "", 0, false},
        {":9090", false, "", 0, false},
        {"127.0.0.1:0", false, "", 0, false},
        {"127.0.0.1:65536", false, "", 0, false},
        {"127.0.0.1:123456", false, "", 0, false},
        {"127.0.0.1:90a", false, "", 0, false},
        {"127.0.0.1:+90", false, "", 0, false},
        {"localhost:9090", false, "", 0, false},
        {"::1:9090", false, "", 0, false},
        {"[127.0.0.1:9090", false, "", 0, false},
        {"", false, "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string address;
        uint16_t port = 0;
        std::string error;
        ASSERT_EQ(c.ok, ParseListen(c.text, &address, &port, &error)) << error;
        // A refusal has to name the expected form. The outputs are not compared then, so the empty
        // address and port 0 in those rows are only fillers.
        if (!c.ok) {
            EXPECT_NE(std::string::npos, error.find("is not ADDRESS:PORT"));
            continue;
        }
        EXPECT_EQ(c.address, address);
        EXPECT_EQ(c.port, port);
        EXPECT_EQ(c.loopback, IsLoopbackAddress(address));
    }
}

TEST(ConsoleConfig, TheFilesTableGivesListenAndTokens)
{
    TempFolder folder;
    const std::string path = folder.Write("bridge.toml", "[[sacn]]\nuniverse = 1\ninterface = \"2468\"\n"
                                                         "[console]\nlisten = \"0.0.0.0:9090\"\n"
                                                         "token = \"control-token-0123456789\"\n"
                                                         "view_token = \"view.token_~-0123456789\"\n");
    BridgeConfig config;
    std::string error;
    // Loading checks the tokens too, so this also shows that '.', '_', '~' and '-' are allowed in
    // them.
    ASSERT_TRUE(LoadConfigFile(path, &config, &error)) << error;
    EXPECT_TRUE(config.console.Enabled());
    EXPECT_EQ("0.0.0.0:9090", config.console.listen);
    EXPECT_EQ("control-token-0123456789", config.console.token);
    EXPECT_EQ("view.token_~-0123456789", config.console.viewToken);
    EXPECT_TRUE(CheckConfig(config, &error)) << error;
}

TEST(ConsoleConfig, WithoutTheTableThereIsNoConsole)
{
    TempFolder folder;
    const std::string path = folder.Write("bridge.toml", "[[sacn]]\nuniverse = 1\ninterface = \"2468\"\n");
    BridgeConfig config;
    std::string error;
    ASSERT_TRUE(LoadConfigFile(path, &config, &error)) << error;
    // The table is optional: its absence is no error and leaves the console off.
    EXPECT_FALSE(config.console.Enabled());
}

TEST(ConsoleConfig, RefusedTablesNameTheLineAndNeverTheToken)
{
    struct Case {
        const char* name;
        const char* text;
        const char* where;  // after "FILE:"
    };
    const Case cases[] = {
        {"not a table", "console = 1\n", "1: console must be a table"},
        {"unknown key", "[console]\nlisten = \"127.0.0.1:9090\"\nport = 9090\n", "3: unknown key 'port' in [console]"},
        {"listen not a string", "[console]\nlisten = 9090\n", "2: listen must be a string"},
        {"listen without a port", "[console]\nlisten = \"127.0.0.1\"\n", "1: '127.0.0.1' is not ADDRESS:PORT"},
        {"a short token", "[console]\nlisten = \"0.0.0.0:9090\"\ntoken = \"secret-short\"\n",
         "1: the console's token is not usable"},
        {"a token with a space", "[console]\nlisten = \"0.0.0.0:9090\"\ntoken = \"secret secret secret\"\n",
         "1: the console's token is not usable"},
        {"a short view token", "[console]\nlisten = \"0.0.0.0:9090\"\nview_token = \"secret\"\n",
         "1: the console's view_token is not usable"},
        {"the same token twice",
         "[console]\nlisten = \"0.0.0.0:9090\"\ntoken = \"secret-0123456789\"\nview_token = \"secret-0123456789\"\n",
         "1: the console's token and view_token are the same"},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.Write("bad.toml", c.text);
        BridgeConfig config;
        std::string error;
        EXPECT_FALSE(LoadConfigFile(path, &config, &error));
        // Found at position 0: the message must begin with this text, and may go on after it.
        EXPECT_EQ(0u, error.find(path + ":" + c.where)) << "got: " << error;
        // Every token in the table contains this word, so finding it would mean that one was
        // echoed.
        EXPECT_EQ(std::string::npos, error.find("secret")) << "got: " << error;
    }
}

TEST(ConsoleConfig, TheConsolesOwnInterfacesAreSomethingToBridge)
{
    BridgeConfig config;
    std::string error;
    EXPECT_FALSE(CheckConfig(config, &error));
    config.console.listen = "127.0.0.1:9090";
    config.console.everyInterface = true;
    EXPECT_TRUE(CheckConfig(config, &error)) << error;
    // Cleared so that the named list alone has to be enough.
    config.console.everyInterface = false;
    config.console.interfaces = {"2468"};
    EXPECT_TRUE(CheckConfig(config, &error)) << error;
    // An interface is still named, so what is refused here is the address without a port:
    // CheckConfig looks at listen itself and does not rely on a file having been loaded.
    config.console.listen = "127.0.0.1";
    EXPECT_FALSE(CheckConfig(config, &error));
}

}  // namespace
