/*
 * Writes the three JSON envelopes with json::Writer and reads a request body into a User or a
 * LoginRequest. ParseBody picks a reader from the normalised Content-Type and undoes
 * Content-Encoding for JSON and XML only. It then calls one of four function pointers in a Readers
 * table; ParseUser and ParseLogin each keep a static table for their record. URL-encoded bodies
 * stream their pairs into a form reader as each pair is decoded.
 */
#include "pkg/api_response/api_response.hpp"

#include "internal/models/user_form.hpp"
#include "internal/models/user_json.hpp"
#include "pkg/forms/forms.hpp"
#include "pkg/json/writer.hpp"

namespace api_response {
namespace {

// The readers a record type gets; ParseBody picks one by content type.
template <class Record>
struct Readers {
    // These are plain function pointers so that each table can be a constexpr static; urlEncoded
    // is an instance of ReadUrlEncoded for the record's form reader.
    errs::Result<Record> (*json)(std::string_view);
    errs::Result<Record> (*urlEncoded)(std::string_view);
    errs::Result<Record> (*form)(const models::FormPairs&);
    errs::Result<Record> (*xml)(std::string_view);
};

// Pairs are handed to the record's reader as they are decoded and never collected: a body of a
// few million tiny pairs would otherwise cost some thirty times its size.
template <class FormReader>
auto ReadUrlEncoded(std::string_view body) -> decltype(FormReader{}.Finish()) {
    // The form reader must be default-constructible, and the return type is whatever its Finish
    // returns.
    FormReader reader;
    auto visited = forms::VisitUrlEncoded(
        body, [&](std::string_view key, std::string_view value) { reader.Add(key, value); });
    // A decoding failure returns before Finish, so a partly read record is never returned.
    if (!visited) {
        return errs::Fail(std::move(visited.error()));
    }
    return reader.Finish();
}

template <class Record>
errs::Result<Record> ParseBody(const web::Context& ctx, const Readers<Record>& readers) {
    std::string_view contentType = ctx.Header("Content-Type");
    // The raw header is kept for multipart, which needs the boundary with its letter case intact;
    // only the reader choice uses the normalised form.
    forms::Reader reader = forms::ChooseReader(forms::NormalizeContentType(contentType));
    switch (reader) {
        case forms::Reader::kJson:
        case forms::Reader::kXml: {
            auto read = reader == forms::Reader::kJson ? readers.json : readers.xml;
            std::string_view encoding = ctx.Header("Content-Encoding");
            if (encoding.empty()) {
                // The common case: nothing to undo, so the body is not copied.
                return read(ctx.Body());
            }
            // Decompress gets its own copy of the body. A corrupt stream, or an encoding name it
            // does not take (such as "GZIP"), fails the parse.
            auto body = forms::Decompress(std::string(ctx.Body()), encoding);
            if (!body) {
                return errs::Fail(std::move(body.error()));
            }
            return read(*body);
        }
        // Form bodies are read as received: Content-Encoding applies to JSON and XML only.
        case forms::Reader::kUrlEncoded:
            return readers.urlEncoded(ctx.Body());
        case forms::Reader::kMultipart: {
            auto pairs = forms::ParseMultipart(ctx.Body(), contentType);
            if (!pairs) {
                return errs::Fail(std::move(pairs.error()));
            }
            return readers.form(*pairs);
        }
        case forms::Reader::kUnsupported:
            break;
    }
    // kUnsupported breaks out to here; it covers a missing, empty or unrecognised Content-Type.
    return errs::Fail(std::string(errors::kUnsupportedContentType));
}

}  // namespace

std::string ToJson(const SuccessResponse& response) {
    json::Writer w;
    w.BeginObject();
    w.Key("status");
    w.Int(response.Status);
    w.Key("message");
    w.String(response.Message);
    // Data is written raw, so it must already be valid JSON. An absent optional leaves the key
    // out, while "{}" is still written.
    if (response.Data) {
        w.Key("data");
        w.Raw(*response.Data);
    }
    w.EndObject();
    return w.Take();
}

std::string ToJson(const ErrorResponse& response) {
    json::Writer w;
    w.BeginObject();
    w.Key("status");
    w.Int(response.Status);
    w.Key("message");
    w.String(response.Message);
    // An empty Error leaves the key out, so an empty error string is never sent.
    if (!response.Error.empty()) {
        w.Key("error");
        w.String(response.Error);
    }
    w.EndObject();
    return w.Take();
}

std::string ErrorObjectJson(std::string_view error) {
    json::Writer w;
    w.BeginObject();
    w.Key("error");
    w.String(error);
    w.EndObject();
    return w.Take();
}

web::Result Send(web::Context& ctx, const SuccessResponse& response) {
    // The status is set before the body goes out, and the int64 status is narrowed to int on the
    // way.
    ctx.Status(static_cast<int>(response.Status));
    return ctx.SendJson(ToJson(response));
}

web::Result Send(web::Context& ctx, const ErrorResponse& response) {
    ctx.Status(static_cast<int>(response.Status));
    return ctx.SendJson(ToJson(response));
}

web::Result SendErrorObject(web::Context& ctx, int status, std::string_view error) {
    ctx.Status(status);
    return ctx.SendJson(ErrorObjectJson(error));
}

errs::Result<models::User> ParseUser(const web::Context& ctx) {
    static constexpr Readers<models::User> kReaders{models::ReadUserJson,
                                                    ReadUrlEncoded<models::UserFormReader>,
                                                    models::ReadUserForm, models::ReadUserXml};
    return ParseBody(ctx, kReaders);
}

errs::Result<models::LoginRequest> ParseLogin(const web::Context& ctx) {
    static constexpr Readers<models::LoginRequest> kReaders{models::ReadLoginJson,
                                                            ReadUrlEncoded<models::LoginFormReader>,
                                                            models::ReadLoginForm, models::ReadLoginXml};
    return ParseBody(ctx, kReaders);
}

}  // namespace api_response
