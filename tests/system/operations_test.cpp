#include "history.h"
#include "service_fixture.h"
#include "support/result_codes.h"

namespace zam_connector::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr int kInvalidState = -2147483542;  // 0x8000006A

using ServiceOperations = ServiceTest;

TEST_F(ServiceOperations, StartConnectsAndStopDisconnects) {
    StartService();
    EXPECT_EQ(State(), ZamConnectorState::Stopped);

    EXPECT_EQ(Controller().Start(Parameters()), 0);
    EXPECT_THAT(State(),
                ::testing::AnyOf(ZamConnectorState::Connecting, ZamConnectorState::Connected));
    EXPECT_TRUE(Eventually([this] { return State() == ZamConnectorState::Connected; }));

    EXPECT_EQ(Controller().Stop(), 0);
    EXPECT_TRUE(Eventually([this] { return State() == ZamConnectorState::Stopped; }));
}

TEST_F(ServiceOperations, StartIsSeenAtTheServiceWithoutItsCredentials) {
    StartService();
    ZamConnectionParameters parameters = Parameters();
    parameters.productName = "product";
    parameters.deviceName = "device";
    parameters.proxyUrl = "http://user:secret-word@proxy.example:3128";
    EXPECT_EQ(Controller().Start(parameters), 0);

    ASSERT_TRUE(Eventually([this] { return HistoryOf(service_, "start").size() == 1; }));
    const std::string line = HistoryOf(service_, "start").front().dump();
    EXPECT_THAT(line, HasSubstr("server.example"));
    EXPECT_THAT(line, HasSubstr("13000"));
    EXPECT_THAT(line, HasSubstr("product"));
    EXPECT_THAT(line, HasSubstr("device"));
    EXPECT_THAT(line, HasSubstr("proxy.example:3128"));
    EXPECT_THAT(line, Not(HasSubstr("secret-word")));
    EXPECT_THAT(service_.Log(), Not(HasSubstr("secret-word")));
}

TEST_F(ServiceOperations, StartWithoutServerIsAnInvalidArgument) {
    StartService();
    ZamConnectionParameters parameters = Parameters();
    parameters.serverAddress.clear();
    EXPECT_EQ(Controller().Start(parameters), kInvalidArgument);
    parameters = Parameters();
    parameters.serverPort = 0;
    EXPECT_EQ(Controller().Start(parameters), kInvalidArgument);
    EXPECT_EQ(State(), ZamConnectorState::Stopped);
    EXPECT_THAT(logger_.Records(), IsEmpty());
}

TEST_F(ServiceOperations, StartTwiceIsFalseAndWithOtherParametersAnInvalidState) {
    StartService();
    EXPECT_EQ(Controller().Start(Parameters()), 0);
    EXPECT_EQ(Controller().Start(Parameters()), kFalse);
    ZamConnectionParameters others = Parameters();
    others.serverPort = 13001;
    EXPECT_EQ(Controller().Start(others), kInvalidState);
}

TEST_F(ServiceOperations, StopTwiceIsFalse) {
    StartService();
    EXPECT_EQ(Controller().Stop(), kFalse);
}

TEST_F(ServiceOperations, SettingsOutliveTheService) {
    StartService();
    ZamConnectorSettings written;
    ASSERT_EQ(SettingsHolder().Get(written), 0);
    EXPECT_EQ(written, ZamConnectorSettings());
    written.syncPeriod = ZamSeconds(77);
    written.sendDiagnostics = true;
    EXPECT_EQ(SettingsHolder().Set(written), 0);

    service_.Kill();
    StartService();
    ZamConnectorSettings read;
    EXPECT_EQ(SettingsHolder().Get(read), 0);
    EXPECT_EQ(read, written);
}

TEST_F(ServiceOperations, SettingsOfImpossibleDelaysAreRefusedAndTheOldOnesStay) {
    StartService();
    ZamConnectorSettings wrong;
    wrong.reconnectDelayMin = ZamSeconds(10);
    wrong.reconnectDelayMax = ZamSeconds(9);
    EXPECT_EQ(SettingsHolder().Set(wrong), kInvalidArgument);
    ZamConnectorSettings read = wrong;
    EXPECT_EQ(SettingsHolder().Get(read), 0);
    EXPECT_EQ(read, ZamConnectorSettings());
}

TEST_F(ServiceOperations, AnAnsweredEventStandsInTheHistory) {
    StartService();
    const std::string longest(128, 'e');
    EXPECT_EQ(CommandSender().PostZamEvent("first"), 0);
    EXPECT_EQ(CommandSender().PostZamEvent(longest), 0);
    service_.Kill();
    EXPECT_THAT(EventsOf(service_), ElementsAre("first", longest));
}

TEST_F(ServiceOperations, AnEventOf129BytesIsNotSent) {
    StartService();
    EXPECT_EQ(CommandSender().PostZamEvent(std::string(129, 'e')), kUnspecifiedError);
    EXPECT_THAT(EventsOf(service_), IsEmpty());
    ASSERT_EQ(logger_.Records().size(), 1U);
    EXPECT_THAT(logger_.Records().front().text, HasSubstr("ZamConnCommandSenderProxy: "));
    EXPECT_THAT(logger_.Records().front().text, HasSubstr("129"));
    EXPECT_THAT(logger_.Records().front().text, HasSubstr("128"));
}

TEST_F(ServiceOperations, AnEmptyEventIsAnInvalidArgument) {
    StartService();
    EXPECT_EQ(CommandSender().PostZamEvent(""), kInvalidArgument);
}

TEST_F(ServiceOperations, AnEventThatIsNoUtf8IsKeptByteForByte) {
    StartService();
    EXPECT_EQ(CommandSender().PostZamEvent("\xFF\x01"), 0);
    const auto lines = HistoryOf(service_, "event");
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines.front().at("text_base64"), "/wE=");
}

TEST_F(ServiceOperations, ASynchronisationIsCarriedOutOnceTheLinkIsUp) {
    StartService();
    EXPECT_EQ(CommandSender().ScheduleSync(), 0);
    EXPECT_EQ(CommandSender().ScheduleSync(), kFalse) << "one is pending already";
    EXPECT_EQ(HistoryOf(service_, "sync_scheduled").size(), 1U);
    EXPECT_THAT(HistoryOf(service_, "sync"), IsEmpty());

    EXPECT_EQ(Controller().Start(Parameters()), 0);
    EXPECT_TRUE(Eventually([this] { return HistoryOf(service_, "sync").size() == 1; }));
}

}  // namespace
}  // namespace zam_connector::test
