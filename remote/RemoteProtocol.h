// The remote-control protocol's framing: JSON-RPC 2.0, one object per line.
// Requests are read and answers written here; what a method does is
// TRemoteControl's. No sockets, no widgets.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

#include <variant>

namespace RemoteProtocol {

constexpr int Version = 1;
constexpr qsizetype MaxLineBytes = 64 * 1024;
constexpr qint64 MaxUnsentBytes = 1024 * 1024;
constexpr int MaxClientNameLength = 64;

enum class TErrorCode : int {
    ParseError = -32700,
    InvalidRequest = -32600,
    MethodNotFound = -32601,
    InvalidParams = -32602,
    UnknownDevice = -32001,
    UpdateRefused = -32002,
    NotInitialised = -32003,
    ListHeldOpen = -32004,
    WaitTimedOut = -32005,
    DeviceLeft = -32006,
    ClientConnected = -32007,
    HelloRequired = -32008,
    ControlDisabled = -32009,
    DemandFromInput = -32010,
    LimitIsOperators = -32011,
    ObserverOnly = -32012,
};

// A controller changes devices; observers beside it only look.
enum class TRole { Controller, Observer };

struct TError {
    TErrorCode Code;
    QString Message;
    QJsonObject Data;
};

struct TRequest {
    QString Method;
    QJsonObject Params;
    QJsonValue Id;
    // A request without an id is carried out and never answered.
    bool HasId = false;
};

// A line that is no request, and the id to answer it with (null when none
// could be read).
struct TBadRequest {
    TError Error;
    QJsonValue Id;
};

std::variant<TRequest, TBadRequest> ParseRequest(const QByteArray &line);

struct THello {
    QString Client;
    TRole Role = TRole::Controller;
};

// A hello request's client name and role, or why the request is not a
// valid hello.
std::variant<THello, TError> ReadHello(const TRequest &request);

// An error naming the first member of params that is not in `known`.
std::optional<TError> UnknownParam(const QJsonObject &params, const QStringList &known);

// One line each, ended by a newline.
QByteArray ResultLine(const QJsonValue &id, const QJsonValue &result);
QByteArray ErrorLine(const QJsonValue &id, const TError &error);
QByteArray NotificationLine(const QJsonObject &event);

// The integer member `name` of params, or an invalid-params error.
std::variant<int32_t, TError> IntegerParam(const QJsonObject &params, const QString &name);
// The optional boolean member `name`, false when left out.
std::variant<bool, TError> FlagParam(const QJsonObject &params, const QString &name);

TError InvalidParams(const QString &field, const QString &message, const QString &range = {});

} // namespace RemoteProtocol
