#include "common/connection_casts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

#include "common/arena.h"
#include "support/conversions.h"

namespace zam_connector::common {
namespace {

using std::chrono::milliseconds;
using ::testing::AllOf;
using ::testing::HasSubstr;
using zam_test::TextOf;

using IdlParameters = qx_zam_connector_ZamTypes_ZamConnectionParameters;
using IdlSettings = qx_zam_connector_ZamTypes_ZamConnectorSettings;

ZamConnectionParameters FullParameters() {
    ZamConnectionParameters parameters;
    parameters.serverAddress = "server";
    parameters.serverPort = 65535;
    parameters.productName = std::string("pro\0duct", 8);
    parameters.deviceName = "ger\xC3\xA4t";
    parameters.proxyUrl = "http://user:word@proxy:3128";
    parameters.connectTimeout = milliseconds(1);
    parameters.requestTimeout = milliseconds(4294967295);
    parameters.keepAlivePeriod = milliseconds(0);
    return parameters;
}

TEST(ConnectionParametersCast, RoundTripsAllFields) {
    StackArena<1360> arena;
    const ZamConnectionParameters before = FullParameters();
    const ZamConnectionParameters after = CastFromVd(CastToVd(before, arena.Get()), arena.Get());
    EXPECT_EQ(after.serverAddress, before.serverAddress);
    EXPECT_EQ(after.serverPort, before.serverPort);
    EXPECT_EQ(after.productName, before.productName);
    EXPECT_EQ(after.deviceName, before.deviceName);
    EXPECT_EQ(after.proxyUrl, before.proxyUrl);
    EXPECT_EQ(after.connectTimeout, before.connectTimeout);
    EXPECT_EQ(after.requestTimeout, before.requestTimeout);
    EXPECT_EQ(after.keepAlivePeriod, before.keepAlivePeriod);
}

TEST(ConnectionParametersCast, NeedsAnArenaEvenWithoutTexts) {
    EXPECT_THROW(CastToVd(ZamConnectionParameters(), nullptr), std::invalid_argument);
}

TEST(ConnectionParametersCast, NamesWhatDoesNotFit) {
    StackArena<8> arena;
    ZamConnectionParameters parameters;
    parameters.serverAddress = "123456";
    parameters.deviceName = "789";
    EXPECT_THAT(TextOf<std::length_error>([&] { CastToVd(parameters, arena.Get()); }),
                AllOf(HasSubstr("deviceName"), HasSubstr("3 bytes"), HasSubstr("8 bytes")));
}

TEST(ConnectionParametersCast, RefusesDurationsOutsideTheWire) {
    StackArena<8> arena;
    ZamConnectionParameters parameters;
    parameters.requestTimeout = milliseconds(-1);
    EXPECT_EQ(TextOf<std::out_of_range>([&] { CastToVd(parameters, arena.Get()); }),
              "requestTimeout: -1 ms is outside 0 to 4294967295 ms");
    parameters.requestTimeout = milliseconds(4294967296);
    EXPECT_EQ(TextOf<std::out_of_range>([&] { CastToVd(parameters, arena.Get()); }),
              "requestTimeout: 4294967296 ms is outside 0 to 4294967295 ms");
}

TEST(ConnectionParametersCast, ReadsZerosAsDefaults) {
    const ZamConnectionParameters parameters = CastFromVd(IdlParameters{}, nullptr);
    EXPECT_EQ(parameters.serverAddress, "");
    EXPECT_EQ(parameters.serverPort, 0U);
    EXPECT_EQ(parameters.proxyUrl, "");
    EXPECT_EQ(parameters.connectTimeout.count(), 0);
}

TEST(ConnectionParametersCast, RefusesTextsOutsideTheBytesInUse) {
    struct {
        vd_bytes IdlParameters::*field;
        const char* name;
    } const fields[] = {
        {&IdlParameters::serverAddress, "serverAddress"},
        {&IdlParameters::productName, "productName"},
        {&IdlParameters::deviceName, "deviceName"},
        {&IdlParameters::proxyUrl, "proxyUrl"},
    };
    constexpr vd_bytes kHostile[] = {
        {0, 5},          {4, 1},          {5, 0},          {2, 3},
        {0, 0xFFFFFFFF}, {0xFFFFFFFF, 1}, {1, 0xFFFFFFFF}, {0x80000000, 0x80000000},
        {0xFFFFFFFF, 0}, {0xFFFFFFFC, 8},
    };
    StackArena<8> arena;
    std::memcpy(vd_arena_alloc(arena.Get(), 4, 1), "abcd", 4);
    for (const auto& field : fields) {
        for (const vd_bytes hostile : kHostile) {
            IdlParameters parameters{};
            parameters.*field.field = hostile;
            EXPECT_THAT(TextOf<std::out_of_range>([&] { CastFromVd(parameters, arena.Get()); }),
                        AllOf(HasSubstr(field.name), HasSubstr(std::to_string(hostile.offset)),
                              HasSubstr(std::to_string(hostile.length)), HasSubstr("4 bytes")));
            EXPECT_THROW(CastFromVd(parameters, nullptr), std::out_of_range) << field.name;
        }
        IdlParameters parameters{};
        parameters.*field.field = {1, 3};
        EXPECT_NO_THROW(CastFromVd(parameters, arena.Get())) << field.name;
    }
}

TEST(ConnectionParametersCast, RefusesPortsBeyondSixteenBits) {
    IdlParameters parameters{};
    parameters.serverPort = 65535;
    EXPECT_EQ(CastFromVd(parameters, nullptr).serverPort, 65535U);
    for (const std::uint32_t port : {65536U, 65537U, 0x80000000U, 0xFFFFFFFFU}) {
        parameters.serverPort = port;
        EXPECT_THAT(
            TextOf<std::out_of_range>([&] { CastFromVd(parameters, nullptr); }),
            AllOf(HasSubstr("serverPort"), HasSubstr(std::to_string(port)), HasSubstr("65535")));
    }
}

TEST(SettingsCast, RoundTripsEveryFieldByItself) {
    ZamConnectorSettings zero;
    std::memset(static_cast<void*>(&zero), 0, sizeof(zero));
    const std::function<void(ZamConnectorSettings&)> changes[] = {
        [](ZamConnectorSettings& settings) { settings.syncPeriod = ZamSeconds(0xFFFFFFFF); },
        [](ZamConnectorSettings& settings) { settings.heartbeatPeriod = ZamSeconds(0xFFFFFFFF); },
        [](ZamConnectorSettings& settings) { settings.reconnectDelayMin = ZamSeconds(0xFFFFFFFF); },
        [](ZamConnectorSettings& settings) { settings.reconnectDelayMax = ZamSeconds(0xFFFFFFFF); },
        [](ZamConnectorSettings& settings) { settings.uploadLimitBytesPerSecond = UINT64_MAX; },
        [](ZamConnectorSettings& settings) { settings.downloadLimitBytesPerSecond = UINT64_MAX; },
        [](ZamConnectorSettings& settings) { settings.maxFileSizeBytes = UINT64_MAX; },
        [](ZamConnectorSettings& settings) { settings.eventQueueLimit = UINT32_MAX; },
        [](ZamConnectorSettings& settings) { settings.compressTraffic = true; },
        [](ZamConnectorSettings& settings) { settings.allowMeteredNetwork = true; },
        [](ZamConnectorSettings& settings) { settings.sendDiagnostics = true; },
        [](ZamConnectorSettings&) {},
    };
    for (const auto& change : changes) {
        ZamConnectorSettings settings = zero;
        change(settings);
        EXPECT_EQ(CastFromVd(CastToVd(settings)), settings);
    }
    EXPECT_EQ(CastFromVd(CastToVd(ZamConnectorSettings())), ZamConnectorSettings());
}

TEST(SettingsCast, IgnoresUnknownFlags) {
    IdlSettings wire{};
    wire.flags = 0xFFFFFFF8;
    const ZamConnectorSettings none = CastFromVd(wire);
    EXPECT_FALSE(none.compressTraffic || none.allowMeteredNetwork || none.sendDiagnostics);
    wire.flags = 0xFFFFFFFF;
    const ZamConnectorSettings all = CastFromVd(wire);
    EXPECT_TRUE(all.compressTraffic && all.allowMeteredNetwork && all.sendDiagnostics);
    EXPECT_EQ(CastToVd(all).flags, 7U);
}

TEST(SettingsEquality, LooksAtEveryField) {
    const ZamConnectorSettings settings;
    const std::function<void(ZamConnectorSettings&)> changes[] = {
        [](ZamConnectorSettings& changed) { changed.syncPeriod += ZamSeconds(1); },
        [](ZamConnectorSettings& changed) { changed.heartbeatPeriod += ZamSeconds(1); },
        [](ZamConnectorSettings& changed) { changed.reconnectDelayMin += ZamSeconds(1); },
        [](ZamConnectorSettings& changed) { changed.reconnectDelayMax += ZamSeconds(1); },
        [](ZamConnectorSettings& changed) { ++changed.uploadLimitBytesPerSecond; },
        [](ZamConnectorSettings& changed) { ++changed.downloadLimitBytesPerSecond; },
        [](ZamConnectorSettings& changed) { ++changed.maxFileSizeBytes; },
        [](ZamConnectorSettings& changed) { ++changed.eventQueueLimit; },
        [](ZamConnectorSettings& changed) { changed.compressTraffic ^= true; },
        [](ZamConnectorSettings& changed) { changed.allowMeteredNetwork ^= true; },
        [](ZamConnectorSettings& changed) { changed.sendDiagnostics ^= true; },
    };
    for (const auto& change : changes) {
        ZamConnectorSettings changed = settings;
        change(changed);
        EXPECT_FALSE(changed == settings);
        EXPECT_TRUE(changed != settings);
    }
    EXPECT_TRUE(settings == ZamConnectorSettings());
    EXPECT_FALSE(settings != ZamConnectorSettings());
}

TEST(StateCast, KnowsSixStates) {
    constexpr ZamConnectorState kStates[] = {
        ZamConnectorState::Stopped,   ZamConnectorState::Connecting,
        ZamConnectorState::Connected, ZamConnectorState::WaitingForReconnect,
        ZamConnectorState::Stopping,  ZamConnectorState::Refused,
    };
    for (int number = 0; number < 6; ++number) {
        EXPECT_EQ(CastToVd(kStates[number]), number);
        EXPECT_EQ(CastFromVd(number), kStates[number]);
    }
    for (const int number : {-1, 6, 7, 100, 256, 0x10000, INT_MIN, INT_MAX}) {
        EXPECT_EQ(CastFromVd(number), std::nullopt) << number;
    }
}

TEST(TextCast, RoundTripsBytes) {
    StackArena<8> arena;
    const std::string text("a\0\xFFz", 4);
    EXPECT_EQ(CastFromVd(CastToVd(text, arena.Get()), arena.Get()), text);
    EXPECT_EQ(CastFromVd(CastToVd(std::string(), arena.Get()), arena.Get()), "");
}

TEST(TextCast, TakesWhatTheArenaHolds) {
    StackArena<4> arena;
    EXPECT_THAT(TextOf<std::length_error>([&] { CastToVd(std::string("12345"), arena.Get()); }),
                AllOf(HasSubstr("5 bytes"), HasSubstr("4 bytes")));
    EXPECT_EQ(CastToVd(std::string("1234"), arena.Get()).length, 4U);
    EXPECT_THROW(CastToVd(std::string("1"), arena.Get()), std::length_error);
    EXPECT_THROW(CastToVd(std::string("1"), nullptr), std::invalid_argument);
}

TEST(TextCast, RefusesStretchesOutsideTheBytesInUse) {
    StackArena<8> arena;
    std::memcpy(vd_arena_alloc(arena.Get(), 4, 1), "abcd", 4);
    EXPECT_EQ(CastFromVd(vd_bytes{1, 3}, arena.Get()), "bcd");
    EXPECT_THROW(CastFromVd(vd_bytes{1, 4}, arena.Get()), std::out_of_range);
    EXPECT_THROW(CastFromVd(vd_bytes{0xFFFFFFFF, 2}, arena.Get()), std::out_of_range);
    EXPECT_THROW(CastFromVd(vd_bytes{0, 1}, nullptr), std::out_of_range);
}

}  // namespace
}  // namespace zam_connector::common
