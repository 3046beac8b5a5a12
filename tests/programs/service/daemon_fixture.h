#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/arena.h"
#include "common/connection_casts.h"
#include "daemon/connector_daemon.h"
#include "qx/endpoint_names.h"
#include "qx/operation_info.h"
#include "run_until.h"
#include "support/history_lines.h"
#include "vd/service_locator.h"
#include "zam_connector_testing/recording_logger.h"

namespace zam_service::testing {

inline constexpr int kUnansweredCode = 0x7FFFFFFF;  ///< no service answers this

/// A transport status and a result code.
struct Outcome {
    int status = -1;
    int code = kUnansweredCode;
};

inline bool operator==(const Outcome& left, const Outcome& right) {
    return left.status == right.status && left.code == right.code;
}

inline std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    return out << "status " << outcome.status << ", code " << outcome.code;
}

constexpr Outcome Code(int code) {
    return {0, code};
}

constexpr Outcome Status(int status) {
    return {status, kUnansweredCode};
}

/// A client of the three endpoints, by their stubs.
class Client {
public:
    Client() {
        const std::uint32_t handle = ServiceLocatorConnect(qx::kConnectorService);
        VdZorTransport_Init(&transport_, handle, 0, 0);
        const auto riid = [handle](const char* name) {
            return ServiceLocatorGetRiid(handle, name);
        };
        qx_zam_connector_ConnController_proxy_init(&controller_, &transport_,
                                                   riid(qx::kConnControllerEndpoint));
        qx_zam_connector_ConnSettingsHolder_proxy_init(&settings_, &transport_,
                                                       riid(qx::kConnSettingsHolderEndpoint));
        qx_zam_connector_ConnCommandSender_proxy_init(&sender_, &transport_,
                                                      riid(qx::kConnCommandSenderEndpoint));
    }

    Outcome Start(const zam_connector::ZamConnectionParameters& parameters) {
        zam_connector::common::StackArena<1360> arena;
        qx_zam_connector_ConnController_Start_req request{};
        request.parameters = zam_connector::common::CastToVd(parameters, arena.Get());
        return Start(request, arena.Get());
    }

    Outcome Start(qx_zam_connector_ConnController_Start_req& request, vd_arena* arena) {
        return Call<qx_zam_connector_ConnController_Start_rsp>(controller_, controller_.ops->Start,
                                                               request, arena);
    }

    Outcome Stop() {
        qx::EmptyRequest request{};
        return Call<qx_zam_connector_ConnController_Stop_rsp>(controller_, controller_.ops->Stop,
                                                              request, nullptr);
    }

    Outcome GetState(std::optional<zam_connector::ZamConnectorState>& state) {
        qx::EmptyRequest request{};
        qx_zam_connector_ConnController_GetState_rsp response{};
        const int status =
            controller_.ops->GetState(&controller_, &request, nullptr, &response, nullptr);
        state = zam_connector::common::CastFromVd(response.state);
        return status == 0 ? Code(response.resultCode) : Status(status);
    }

    Outcome GetState() {
        std::optional<zam_connector::ZamConnectorState> ignored;
        return GetState(ignored);
    }

    Outcome Set(const zam_connector::ZamConnectorSettings& settings) {
        qx_zam_connector_ConnSettingsHolder_Set_req request{};
        request.settings = zam_connector::common::CastToVd(settings);
        return Call<qx_zam_connector_ConnSettingsHolder_Set_rsp>(settings_, settings_.ops->Set,
                                                                 request, nullptr);
    }

    zam_connector::ZamConnectorSettings Get() {
        qx::EmptyRequest request{};
        qx_zam_connector_ConnSettingsHolder_Get_rsp response{};
        EXPECT_EQ(settings_.ops->Get(&settings_, &request, nullptr, &response, nullptr), 0);
        EXPECT_EQ(response.resultCode, 0);
        return zam_connector::common::CastFromVd(response.settings);
    }

    Outcome Post(const std::string& text) {
        zam_connector::common::StackArena<128> arena;
        qx_zam_connector_ConnCommandSender_PostZamEvent_req request{};
        request.event = zam_connector::common::CastToVd(text, arena.Get());
        return Post(request, arena.Get());
    }

    Outcome Post(qx_zam_connector_ConnCommandSender_PostZamEvent_req& request, vd_arena* arena) {
        return Call<qx_zam_connector_ConnCommandSender_PostZamEvent_rsp>(
            sender_, sender_.ops->PostZamEvent, request, arena);
    }

    Outcome ScheduleSync() {
        qx::EmptyRequest request{};
        return Call<qx_zam_connector_ConnCommandSender_ScheduleSync_rsp>(
            sender_, sender_.ops->ScheduleSync, request, nullptr);
    }

private:
    template <typename Response, typename Proxy, typename Operation, typename Request>
    static Outcome Call(const Proxy& proxy, Operation operation, Request& request,
                        vd_arena* arena) {
        Response response{};
        const int status = operation(&proxy, &request, arena, &response, nullptr);
        return status == 0 ? Code(response.resultCode) : Status(status);
    }

    VdZorTransport transport_{};
    qx_zam_connector_ConnController_proxy controller_{};
    qx_zam_connector_ConnSettingsHolder_proxy settings_{};
    qx_zam_connector_ConnCommandSender_proxy sender_{};
};

inline zam_connector::ZamConnectionParameters Parameters() {
    zam_connector::ZamConnectionParameters parameters;
    parameters.serverAddress = "server.example";
    parameters.serverPort = 13000;
    parameters.productName = "product";
    parameters.deviceName = "device";
    parameters.proxyUrl = "http://user:secret@proxy.example:3128";
    return parameters;
}

/// A daemon on a thread of its own, over a data folder and a runtime directory of its own.
class DaemonFixture : public ::testing::Test {
protected:
    DaemonFixture() {
        std::filesystem::permissions(runtime_.Path(), std::filesystem::perms::owner_all);
        ::setenv("ZAM_RUNTIME_DIR", runtime_.Path().c_str(), 1);
    }
    ~DaemonFixture() override { End(); }

    void Begin() {
        daemon_.emplace(DaemonConfig{
            .dataFolder = data_.Path(), .runtimeDirectory = runtime_.Path(), .group = {}});
        thread_ = std::thread([this] { daemon_->Run(); });
    }

    void End() {
        if (daemon_) {
            daemon_->Stop();
            thread_.join();
            daemon_.reset();
        }
    }

    /// Begins with a plan that takes no time.
    void BeginFast() {
        data_.Write("connection.json", R"({
            "start": [{"state": "connecting"}, {"state": "connected"}],
            "stop": [{"state": "stopping"}, {"state": "stopped"}], "sync_ms": 0})");
        Begin();
    }

    void BeginWithFault(const std::string& rule) {
        data_.Write("faults.json", R"({"rules": [)" + rule + "]}");
        BeginFast();
    }

    /// Waits for a condition that depends on the daemon's work on files.
    static bool Eventually(const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + kBound;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }

    /// All messages of the log so far, each in a line.
    std::string Logged() const {
        std::string text;
        for (const auto& record : logger_.Records()) {
            text += record.text + "\n";
        }
        return text;
    }

    bool HasLogged(const std::string& part) const {
        return Logged().find(part) != std::string::npos;
    }

    /// The members of the history's lines: "kind" alone, or "kind member".
    std::vector<std::string> History(const std::string& member = {}) const {
        std::vector<std::string> kinds;
        for (const nlohmann::json& line :
             zam_connector::test::HistoryLines(data_.Read("uploads/history.jsonl"))) {
            std::string kind = line.at("kind");
            if (line.contains(member)) {
                kind += " " + line.at(member).get<std::string>();
            }
            kinds.push_back(kind);
        }
        return kinds;
    }

    zam_connector::testing::RecordingLogger logger_;
    TemporaryFolder data_;
    TemporaryFolder runtime_;
    std::optional<ConnectorDaemon> daemon_;
    std::thread thread_;
};

}  // namespace zam_service::testing
