/*
 * Turns one received line into a request or into a bad request with the id to answer it with,
 * checks hello and parameters, and builds the newline-ended JSON-RPC lines sent back. ParseRequest
 * runs first on each line. ReadHello and the parameter readers then work on its TRequest, and each
 * failure comes back as a TError that ErrorLine writes. Nothing here keeps state between calls.
 */
#include "RemoteProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace RemoteProtocol {

namespace {

QByteArray Line(const QJsonObject &object)
{
    // Compact output holds no newline of its own, so the appended one is the only line break and
    // the client can split answers on it.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

TError Invalid(const QString &message) { return {TErrorCode::InvalidRequest, message, {}}; }

// A double holds every integer below this exactly; a larger id could not be
// echoed digit for digit.
constexpr double ExactIdLimit = 9007199254740992.0; // 2^53

// Qt reads only objects and arrays as documents: a line that is a lone JSON
// value ("devices", 42) parses inside brackets as an array of one.
bool IsLoneJsonValue(const QByteArray &line)
{
    // A lone value such as 42 parses as [42], an array of one. A broken object or array fails here
    // too, so it is still answered as a parse error.
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + line + ']');
    return wrapped.isArray() && wrapped.array().size() == 1;
}

} // namespace

std::variant<TRequest, TBadRequest> ParseRequest(const QByteArray &line)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    // A lone value fails Qt's parse yet is valid JSON, so it goes on with an empty document and is
    // refused below as not an object: InvalidRequest, not ParseError.
    if (parseError.error != QJsonParseError::NoError && !IsLoneJsonValue(line))
        return TBadRequest{{TErrorCode::ParseError, QStringLiteral("not JSON: %1").arg(parseError.errorString()), {}},
                           QJsonValue::Null};
    if (document.isArray())
        return TBadRequest{Invalid(QStringLiteral("batches are not supported: one request per line")), QJsonValue::Null};
    if (!document.isObject())
        return TBadRequest{Invalid(QStringLiteral("a request is a JSON object")), QJsonValue::Null};
    const QJsonObject object = document.object();
    TRequest request;
    // HasId tells an absent id from an explicit one: with {"id":null} HasId is true, and the null
    // then fails the number-or-string check below.
    request.HasId = object.contains(QStringLiteral("id"));
    request.Id = object.value(QStringLiteral("id"));
    if (request.HasId && !request.Id.isDouble() && !request.Id.isString())
        return TBadRequest{Invalid(QStringLiteral("id must be a number or a string")), QJsonValue::Null};
    // Example: 9007199254740993 reads as the double 2^53, which is not below the limit, so the
    // request is refused with a null id rather than answered under a changed id.
    if (request.Id.isDouble() && std::abs(request.Id.toDouble()) >= ExactIdLimit)
        return TBadRequest{Invalid(QStringLiteral("a numeric id must lie within +-2^53: use a string id")),
                           QJsonValue::Null};
    // From here on an error carries the client's own id, so a failure about jsonrpc, method or
    // params can be matched to its request; with no id it carries null.
    const QJsonValue id = request.HasId ? request.Id : QJsonValue(QJsonValue::Null);
    // Only the string "2.0" passes: the number 2.0, null or a missing member is refused.
    if (object.value(QStringLiteral("jsonrpc")) != QLatin1String("2.0"))
        return TBadRequest{Invalid(QStringLiteral("jsonrpc must be \"2.0\"")), id};
    const QJsonValue method = object.value(QStringLiteral("method"));
    if (!method.isString())
        return TBadRequest{Invalid(QStringLiteral("method must be a string")), id};
    request.Method = method.toString();
    const QJsonValue params = object.value(QStringLiteral("params"));
    // A missing params becomes an empty object through toObject, so a method without parameters
    // needs none; null or an array is refused.
    if (!params.isUndefined() && !params.isObject())
        return TBadRequest{Invalid(QStringLiteral("params must be an object")), id};
    request.Params = params.toObject();
    return request;
}

std::optional<TError> UnknownParam(const QJsonObject &params, const QStringList &known)
{
    // Only the first unknown key is reported, in QJsonObject's sorted key order.
    for (auto it = params.begin(); it != params.end(); ++it) {
        if (!known.contains(it.key()))
            return InvalidParams(it.key(), QStringLiteral("unknown parameter: %1").arg(it.key()));
    }
    return std::nullopt;
}

std::variant<THello, TError> ReadHello(const TRequest &request)
{
    const TError notHello{TErrorCode::HelloRequired,
                          QStringLiteral("the first request must be hello with an id, protocol 1 and a client name"),
                          {}};
    // A request without an id is never answered, so a hello without one counts as no hello.
    if (request.Method != QLatin1String("hello") || !request.HasId)
        return notHello;
    const QStringList known{QStringLiteral("protocol"), QStringLiteral("client"), QStringLiteral("role")};
    if (const auto unknown = UnknownParam(request.Params, known))
        return TError{TErrorCode::HelloRequired, unknown->Message, unknown->Data};
    THello hello;
    const QJsonValue role = request.Params.value(QStringLiteral("role"));
    // A missing role means controller. Role is checked before protocol and client, so a bad role
    // gets its own message with field data.
    if (role == QLatin1String("observer"))
        hello.Role = TRole::Observer;
    else if (!role.isUndefined() && role != QLatin1String("controller"))
        return TError{TErrorCode::HelloRequired, QStringLiteral("role must be \"controller\" or \"observer\""),
                      {{QStringLiteral("field"), QStringLiteral("role")}}};
    const QJsonValue protocol = request.Params.value(QStringLiteral("protocol"));
    const QJsonValue client = request.Params.value(QStringLiteral("client"));
    // Protocol must be the number 1: 1.0 is the same double and passes, while the string "1" or 2
    // fails.
    if (!protocol.isDouble() || protocol.toDouble() != Version || !client.isString())
        return notHello;
    const QString name = client.toString();
    // Length counts UTF-16 code units: 64 of them pass, 65 fail, and an empty name fails too.
    if (name.isEmpty() || name.size() > MaxClientNameLength)
        return notHello;
    hello.Client = name;
    return hello;
}

QByteArray ResultLine(const QJsonValue &id, const QJsonValue &result)
{
    return Line({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                 {QStringLiteral("id"), id},
                 {QStringLiteral("result"), result}});
}

QByteArray ErrorLine(const QJsonValue &id, const TError &error)
{
    // Data is left out when empty, so an error with neither field nor range carries only code and
    // message.
    QJsonObject body{{QStringLiteral("code"), int(error.Code)}, {QStringLiteral("message"), error.Message}};
    if (!error.Data.isEmpty())
        body.insert(QStringLiteral("data"), error.Data);
    return Line({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                 {QStringLiteral("id"), id},
                 {QStringLiteral("error"), body}});
}

QByteArray NotificationLine(const QJsonObject &event)
{
    return Line({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                 {QStringLiteral("method"), QStringLiteral("event")},
                 {QStringLiteral("params"), event}});
}

TError InvalidParams(const QString &field, const QString &message, const QString &range)
{
    QJsonObject data;
    if (!field.isEmpty())
        data.insert(QStringLiteral("field"), field);
    if (!range.isEmpty())
        data.insert(QStringLiteral("range"), range);
    return {TErrorCode::InvalidParams, message, data};
}

std::variant<int32_t, TError> IntegerParam(const QJsonObject &params, const QString &name)
{
    const QJsonValue value = params.value(name);
    // A value that is not a number yields NaN, which no comparison matches, and isDouble refuses
    // it too. Example: 3.5 is not whole, 2147483648 lies above the int32 maximum, while
    // -2147483648 passes.
    const double number = value.toDouble(std::numeric_limits<double>::quiet_NaN());
    if (!value.isDouble() || number != std::floor(number) || number < std::numeric_limits<int32_t>::min()
        || number > std::numeric_limits<int32_t>::max())
        return InvalidParams(name, QStringLiteral("%1 must be a 32-bit integer").arg(name));
    return int32_t(number);
}

std::variant<bool, TError> FlagParam(const QJsonObject &params, const QString &name)
{
    const QJsonValue value = params.value(name);
    // Only a missing member means false: an explicit null is not a bool and is refused.
    if (value.isUndefined())
        return false;
    if (!value.isBool())
        return InvalidParams(name, QStringLiteral("%1 must be true or false").arg(name));
    return value.toBool();
}

} // namespace RemoteProtocol
