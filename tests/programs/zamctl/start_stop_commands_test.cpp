#include "command_fixture.h"
#include "commands/start_command.h"

namespace zamctl::test {
namespace {

using std::chrono::milliseconds;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;
using zam_connector::ZamConnectionParameters;
using zam_connector::ZamConnectorState;

using Arguments = std::vector<std::string>;

class StartCommandTest : public CommandTest {
protected:
    /// `start` with what it needs, and with more.
    Ran RunStart(const Arguments& more) {
        Arguments arguments = {"start", "--server", "server.example", "--port", "13000"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return Run(arguments);
    }
};

TEST_F(StartCommandTest, SendsWhatIsGiven) {
    const Ran ran = RunStart({"--product", "Product", "--device", "Device", "--proxy",
                              "http://user:password@proxy:3128", "--connect-timeout", "1",
                              "--request-timeout", "2", "--keep-alive", "4294967295"});
    EXPECT_EQ(ran.status, 0) << ran.err;
    ASSERT_TRUE(provider_.controller.started.has_value());
    const ZamConnectionParameters& sent = *provider_.controller.started;
    EXPECT_EQ(sent.serverAddress, "server.example");
    EXPECT_EQ(sent.serverPort, 13000);
    EXPECT_EQ(sent.productName, "Product");
    EXPECT_EQ(sent.deviceName, "Device");
    EXPECT_EQ(sent.proxyUrl, "http://user:password@proxy:3128");
    EXPECT_EQ(sent.connectTimeout, milliseconds(1));
    EXPECT_EQ(sent.requestTimeout, milliseconds(2));
    EXPECT_EQ(sent.keepAlivePeriod, milliseconds(4294967295));
    EXPECT_THAT(ran.out + ran.err, AllOf(Not(HasSubstr("user")), Not(HasSubstr("password"))));
}

TEST_F(StartCommandTest, LeavesToTheServiceWhatIsNotGiven) {
    EXPECT_EQ(RunStart({}).status, 0);
    ASSERT_TRUE(provider_.controller.started.has_value());
    const ZamConnectionParameters& sent = *provider_.controller.started;
    EXPECT_EQ(sent.productName, "");
    EXPECT_EQ(sent.deviceName, "");
    EXPECT_EQ(sent.proxyUrl, "");
    EXPECT_EQ(sent.connectTimeout, milliseconds(0));
    EXPECT_EQ(sent.requestTimeout, milliseconds(0));
    EXPECT_EQ(sent.keepAlivePeriod, milliseconds(0));
}

TEST_F(StartCommandTest, ConfirmsInEachForm) {
    EXPECT_EQ(RunStart({}).out, "started: connecting to server.example:13000\n");
    EXPECT_EQ(RunStart({"--quiet"}).out, "");
    EXPECT_EQ(RunStart({"--json"}).out, "{\"result\":0}\n");
    EXPECT_EQ(RunStart({"--json", "--quiet"}).out, "{\"result\":0}\n");
    EXPECT_EQ(provider_.controller.stateCalls, 0);
}

TEST_F(StartCommandTest, SaysThatThereWasNothingToDo) {
    provider_.controller.startCode = 1;
    EXPECT_EQ(RunStart({}).out, "already started; nothing to do\n");
    EXPECT_EQ(RunStart({"--json"}).out, "{\"result\":1}\n");
    EXPECT_EQ(RunStart({}).status, 0);
}

TEST_F(StartCommandTest, ShowsOtherSuccessCodes) {
    provider_.controller.startCode = 2;
    const Ran ran = RunStart({});
    EXPECT_EQ(ran.status, 0);
    EXPECT_THAT(ran.out, HasSubstr("(result 0x00000002 Unknown result code)"));
}

TEST_F(StartCommandTest, WaitsUntilConnected) {
    provider_.controller.states = {ZamConnectorState::Stopped, ZamConnectorState::Connecting,
                                   ZamConnectorState::Connected};
    const Ran ran = RunStart({"--wait"});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, "connected\n");
    EXPECT_EQ(RunStart({"--wait", "--json"}).out, "{\"result\":0,\"state\":\"connected\"}\n");
    provider_.controller.startCode = 1;
    EXPECT_EQ(RunStart({"--wait"}).out, "already started; connected\n");
}

TEST_F(StartCommandTest, StopsWaitingWhenTheServerRefuses) {
    provider_.controller.states = {ZamConnectorState::Connecting, ZamConnectorState::Refused};
    const Ran ran = RunStart({"--wait", "--json"});
    ExpectFailure(ran, 2);
    EXPECT_THAT(ran.err, HasSubstr("the state is refused and will not become connected"));
    EXPECT_EQ(provider_.controller.stateCalls, 2);
}

TEST_F(StartCommandTest, GivesUpWhenTheTimeRunsOut) {
    provider_.controller.states = {ZamConnectorState::WaitingForReconnect};
    const Ran ran = RunStart({"--wait", "--timeout", "1"});
    ExpectFailure(ran, 2);
    EXPECT_THAT(ran.err, HasSubstr("the state is waiting_for_reconnect, not connected, after 1 s"));
}

TEST_F(StartCommandTest, DoesNotWaitWhenTheStartFails) {
    provider_.controller.startCode = static_cast<int>(0x80000046U);
    const Ran ran = RunStart({"--wait"});
    ExpectFailure(ran, 2);
    EXPECT_THAT(ran.err, HasSubstr("cannot start the connection: the service answered 0x80000046 "
                                   "Invalid argument"));
    EXPECT_EQ(provider_.controller.stateCalls, 0);
}

TEST_F(StartCommandTest, RefusesWrongValuesWithTheOptionTheValueAndTheRange) {
    struct Row {
        const char* option;
        const char* value;
        const char* range;
    };
    for (const auto& [option, value, range] :
         {Row{"--port", "0", "from 1 to 65535"}, Row{"--port", "65536", "from 1 to 65535"},
          Row{"--port", "-1", "from 1 to 65535"}, Row{"--port", "http", "from 1 to 65535"},
          Row{"--port", "", "from 1 to 65535"}, Row{"--port", "80x", "from 1 to 65535"},
          Row{"--port", "18446744073709551617", "from 1 to 65535"},
          Row{"--connect-timeout", "-1", "from 0 to 4294967295"},
          Row{"--connect-timeout", "4294967296", "from 0 to 4294967295"},
          Row{"--request-timeout", "1.5", "from 0 to 4294967295"},
          Row{"--keep-alive", "never", "from 0 to 4294967295"}}) {
        SCOPED_TRACE(std::string(option) + ' ' + value);
        const bool isPort = std::string(option) == "--port";
        const Ran ran = Run({"start", "--server", "server.example", isPort ? "--device" : "--port",
                             "1", option, value});
        ExpectFailure(ran, 1);
        EXPECT_THAT(ran.err, AllOf(HasSubstr(option), HasSubstr('\'' + std::string(value) + '\''),
                                   HasSubstr(range), HasSubstr("'zamctl start --help'")));
    }
    EXPECT_EQ(provider_.opens, 0);
}

TEST_F(StartCommandTest, TakesTheSmallestAndTheLargestPort) {
    for (const std::string port : {"1", "65535"}) {
        EXPECT_EQ(Run({"start", "--server", "a", "--port", port}).status, 0);
        EXPECT_EQ(std::to_string(provider_.controller.started->serverPort), port);
    }
}

TEST_F(StartCommandTest, NeedsServerAndPort) {
    const Ran noServer = Run({"start", "--port", "1"});
    ExpectFailure(noServer, 1);
    EXPECT_THAT(noServer.err, HasSubstr("--server is required"));
    const Ran noPort = Run({"start", "--server", "a"});
    ExpectFailure(noPort, 1);
    EXPECT_THAT(noPort.err, HasSubstr("--port is required"));
    const Ran empty = Run({"start", "--server", "", "--port", "1"});
    ExpectFailure(empty, 1);
    EXPECT_THAT(empty.err, HasSubstr("--server: the value is empty"));
}

TEST_F(StartCommandTest, NeverShowsWhatAProxyHolds) {
    for (const std::string wrong :
         {"http://secret", "http://secret@", "secret@proxy:1", "http://u:secret@proxy",
          "http://u:secret@proxy:0", "http://u:secret@proxy:65536", "http://u:secret@:1",
          "https://u:secret@proxy:1", "http://u:secret@proxy:1/path", "http://u:secret@[]:1", ""}) {
        SCOPED_TRACE(wrong);
        const Ran ran = RunStart({"--proxy", wrong});
        ExpectFailure(ran, 1);
        EXPECT_THAT(ran.err,
                    AllOf(HasSubstr("--proxy"), HasSubstr("http://[user:password@]host:port"),
                          Not(HasSubstr("secret"))));
    }
    // Values that the parser itself stumbles over.
    for (const Arguments& wrong :
         {Arguments{"--prxy", "http://u:secret@proxy:1"},
          Arguments{"--prxy=http://u:secret@proxy:1"}, Arguments{"http://u:secret@proxy:1"},
          Arguments{"u:secret@proxy:1"},
          Arguments{"--timeout", "http://u:secret@proxy:1", "--wait"}}) {
        SCOPED_TRACE(wrong.front());
        const Ran ran = RunStart(wrong);
        ExpectFailure(ran, 1);
        EXPECT_THAT(ran.err, Not(HasSubstr("secret")));
    }
    EXPECT_EQ(provider_.opens, 0);
}

TEST_F(StartCommandTest, TakesProxiesOfEveryForm) {
    for (const std::string right : {"http://proxy:1", "http://user@proxy:65535",
                                    "http://u:p@ss@10.0.0.1:3128", "http://[fe80::1]:3128"}) {
        EXPECT_EQ(RunStart({"--proxy", right}).status, 0) << right;
        EXPECT_EQ(provider_.controller.started->proxyUrl, right);
    }
}

TEST_F(StartCommandTest, TakesTextsOf1360BytesTogetherAndNotOfMore) {
    const std::string room(kMaxStartTextBytes - std::string("server.example").size(), 'd');
    EXPECT_EQ(RunStart({"--device", room}).status, 0);
    const Ran ran = RunStart({"--device", room + 'd'});
    ExpectFailure(ran, 1);
    EXPECT_THAT(ran.err, AllOf(HasSubstr("1361 bytes"), HasSubstr("at most 1360")));
    EXPECT_EQ(provider_.opens, 1);
}

using StopCommandTest = CommandTest;

TEST_F(StopCommandTest, ConfirmsInEachForm) {
    EXPECT_EQ(Run({"stop"}).out, "stop requested\n");
    EXPECT_EQ(Run({"stop", "--quiet"}).out, "");
    EXPECT_EQ(Run({"--json", "stop"}).out, "{\"result\":0}\n");
    EXPECT_EQ(provider_.controller.stops, 3);
    EXPECT_EQ(provider_.controller.stateCalls, 0);
}

TEST_F(StopCommandTest, SaysThatThereWasNothingToDo) {
    provider_.controller.stopCode = 1;
    const Ran ran = Run({"stop"});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, "already stopped; nothing to do\n");
    EXPECT_EQ(Run({"stop", "--json"}).out, "{\"result\":1}\n");
}

TEST_F(StopCommandTest, WaitsUntilStopped) {
    provider_.controller.states = {ZamConnectorState::Connected, ZamConnectorState::Stopping,
                                   ZamConnectorState::Stopped};
    const Ran ran = Run({"stop", "--wait"});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, "stopped\n");
    EXPECT_EQ(provider_.controller.stateCalls, 3);
    EXPECT_EQ(Run({"stop", "--wait", "--json"}).out, "{\"result\":0,\"state\":\"stopped\"}\n");
}

TEST_F(StopCommandTest, GivesUpWhenTheTimeRunsOut) {
    provider_.controller.states = {ZamConnectorState::Stopping};
    const Ran ran = Run({"stop", "--wait", "--timeout", "2"});
    ExpectFailure(ran, 2);
    EXPECT_THAT(ran.err, HasSubstr("the state is stopping, not stopped, after 2 s"));
}

TEST_F(StopCommandTest, PrintsAFailureCodeWithItsText) {
    provider_.controller.stopCode = static_cast<int>(0x8000006AU);
    const Ran ran = Run({"stop", "--wait"});
    ExpectFailure(ran, 2);
    EXPECT_THAT(ran.err, HasSubstr("cannot stop the connection: the service answered 0x8000006A "
                                   "Invalid state"));
    EXPECT_THAT(ran.err, HasSubstr("'zamctl state' prints it"));
    EXPECT_EQ(provider_.controller.stateCalls, 0);
}

}  // namespace
}  // namespace zamctl::test
