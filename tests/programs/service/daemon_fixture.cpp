#include "daemon_fixture.h"

#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <ostream>

#include "common/arena.h"
#include "common/connection_casts.h"
#include "qx/endpoint_names.h"
#include "support/history_lines.h"
#include "vd/service_locator.h"

namespace zam_service::testing {
namespace {

template <typename Response, typename Proxy, typename Operation, typename Request>
Outcome Call(const Proxy& proxy, Operation operation, Request& request, vd_arena* arena = nullptr) {
    Response response{};
    const int status = operation(&proxy, &request, arena, &response, nullptr);
    return status == 0 ? Code(response.resultCode) : Status(status);
}

}  // namespace

bool operator==(const Outcome& left, const Outcome& right) {
    return left.status == right.status && left.code == right.code;
}

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
    return out << "status " << outcome.status << ", code " << outcome.code;
}

Client::Client() {
    const std::uint32_t handle = ServiceLocatorConnect(qx::kConnectorService);
    VdZorTransport_Init(&transport_, handle, 0, 0);
    const auto riid = [handle](const char* name) { return ServiceLocatorGetRiid(handle, name); };
    qx_zam_connector_ConnController_proxy_init(&controller_, &transport_,
                                               riid(qx::kConnControllerEndpoint));
    qx_zam_connector_ConnSettingsHolder_proxy_init(&settings_, &transport_,
                                                   riid(qx::kConnSettingsHolderEndpoint));
    qx_zam_connector_ConnCommandSender_proxy_init(&sender_, &transport_,
                                                  riid(qx::kConnCommandSenderEndpoint));
}

Outcome Client::Start(const zam_connector::ZamConnectionParameters& parameters) {
    zam_connector::common::StackArena<1360> arena;
    qx_zam_connector_ConnController_Start_req request{};
    request.parameters = zam_connector::common::CastToVd(parameters, arena.Get());
    return Start(request, arena.Get());
}

Outcome Client::Start(qx_zam_connector_ConnController_Start_req& request, vd_arena* arena) {
    return Call<qx_zam_connector_ConnController_Start_rsp>(controller_, controller_.ops->Start,
                                                           request, arena);
}

Outcome Client::Stop() {
    qx::EmptyRequest request{};
    return Call<qx_zam_connector_ConnController_Stop_rsp>(controller_, controller_.ops->Stop,
                                                          request);
}

Outcome Client::GetState(std::optional<zam_connector::ZamConnectorState>& state) {
    qx::EmptyRequest request{};
    qx_zam_connector_ConnController_GetState_rsp response{};
    const int status =
        controller_.ops->GetState(&controller_, &request, nullptr, &response, nullptr);
    state = zam_connector::common::CastFromVd(response.state);
    return status == 0 ? Code(response.resultCode) : Status(status);
}

Outcome Client::GetState() {
    std::optional<zam_connector::ZamConnectorState> ignored;
    return GetState(ignored);
}

Outcome Client::Set(const zam_connector::ZamConnectorSettings& settings) {
    qx_zam_connector_ConnSettingsHolder_Set_req request{};
    request.settings = zam_connector::common::CastToVd(settings);
    return Call<qx_zam_connector_ConnSettingsHolder_Set_rsp>(settings_, settings_.ops->Set,
                                                             request);
}

zam_connector::ZamConnectorSettings Client::Get() {
    qx::EmptyRequest request{};
    qx_zam_connector_ConnSettingsHolder_Get_rsp response{};
    EXPECT_EQ(settings_.ops->Get(&settings_, &request, nullptr, &response, nullptr), 0);
    EXPECT_EQ(response.resultCode, 0);
    return zam_connector::common::CastFromVd(response.settings);
}

Outcome Client::Post(const std::string& text) {
    zam_connector::common::StackArena<128> arena;
    qx_zam_connector_ConnCommandSender_PostZamEvent_req request{};
    request.event = zam_connector::common::CastToVd(text, arena.Get());
    return Post(request, arena.Get());
}

Outcome Client::Post(qx_zam_connector_ConnCommandSender_PostZamEvent_req& request,
                     vd_arena* arena) {
    return Call<qx_zam_connector_ConnCommandSender_PostZamEvent_rsp>(
        sender_, sender_.ops->PostZamEvent, request, arena);
}

Outcome Client::ScheduleSync() {
    qx::EmptyRequest request{};
    return Call<qx_zam_connector_ConnCommandSender_ScheduleSync_rsp>(
        sender_, sender_.ops->ScheduleSync, request);
}

zam_connector::ZamConnectionParameters Parameters() {
    zam_connector::ZamConnectionParameters parameters;
    parameters.serverAddress = "server.example";
    parameters.serverPort = 13000;
    parameters.productName = "product";
    parameters.deviceName = "device";
    parameters.proxyUrl = "http://user:secret@proxy.example:3128";
    return parameters;
}

DaemonFixture::DaemonFixture() {
    ::setenv("ZAM_RUNTIME_DIR", runtime_.Path().c_str(), 1);
}

DaemonFixture::~DaemonFixture() {
    End();
}

void DaemonFixture::Begin() {
    daemon_.emplace(
        DaemonConfig{.dataFolder = data_.Path(), .runtimeDirectory = runtime_.Path(), .group = {}});
    thread_ = std::thread([this] { daemon_->Run(); });
}

void DaemonFixture::End() {
    if (daemon_) {
        daemon_->Stop();
        thread_.join();
        daemon_.reset();
    }
}

void DaemonFixture::BeginFast() {
    data_.Write("connection.json", R"({
        "start": [{"state": "connecting"}, {"state": "connected"}],
        "stop": [{"state": "stopping"}, {"state": "stopped"}], "sync_ms": 0})");
    Begin();
}

void DaemonFixture::BeginWithFault(const std::string& rule) {
    data_.Write("faults.json", R"({"rules": [)" + rule + "]}");
    BeginFast();
}

std::string DaemonFixture::Logged() const {
    std::string text;
    for (const auto& record : logger_.Records()) {
        text += record.text + "\n";
    }
    return text;
}

bool DaemonFixture::HasLogged(const std::string& part) const {
    return Logged().find(part) != std::string::npos;
}

std::vector<std::string> DaemonFixture::History(const std::string& member) const {
    std::vector<std::string> kinds;
    for (const nlohmann::json& line : zam_test::HistoryLines(data_.Read("uploads/history.jsonl"))) {
        std::string kind = line.at("kind");
        if (line.contains(member)) {
            kind += " " + line.at(member).get<std::string>();
        }
        kinds.push_back(kind);
    }
    return kinds;
}

}  // namespace zam_service::testing
