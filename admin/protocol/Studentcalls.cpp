/*
 * Makes the student-management calls: a list page, delete, add, change and photo. Each goes
 * through CallServer with a payload enciphered under the session identifier and the session cookie
 * set. LoggedIn supplies the shared options with the default log-line report, so errors are logged
 * under the window's where-name and call.Message stays empty. Each function sets its own Message,
 * mostly FailureText when no answer came. Readers run only on a 200 answer with a body, and a
 * member they require but lack turns the call into a failure.
 */
#include "Studentcalls.h"

#include "CallRules.h"
#include "Json.h"
#include "Stream.h"
#include "Unitcommon.h"

#include <utility>

namespace {

SCallOptions LoggedIn(const SCallContext& context, const char* where) {
    SCallOptions options;
    options.Source = "Tarvo";
    options.Where = where;
    options.SetCookie = true;
    options.SessionId = context.SessionId;
    return options;
}

} // namespace

namespace path = tarvo::rules::path;

SStuListResult LoadStudentPage(SCallContext context, int page, const std::string& findField,
                               const std::string& findValue) {
    SStuListResult result;
    Json::TJSONobject payload;
    // Page number and page size travel as decimal text, e.g. page 2 with kPageSize 30 sends "2"
    // and "30".
    payload.Add("page", std::to_string(page));
    payload.Add("pagenum", std::to_string(kPageSize));
    payload.Add("findfield", findField);
    payload.Add("findval", findValue);
    const SCallResult call =
        CallServer(context.Http, context.BaseUrl, path::kStudentList, &payload, context.SessionId,
                   LoggedIn(context, "InitDBGrid"), [&result](const SCallResult& answer) {
                       if (!answer.Success()) {
                           // Text rather than Required: a refusal without "Content" still gives an
                           // empty Message instead of an error.
                           result.Message = answer.Text("Content");
                           return;
                       }
                       result.Packet = answer.Required("Content").AsString();
                       // A 200 answer with Code 1 but an empty packet counts as not loaded, with
                       // no Message.
                       result.Loaded = !result.Packet.empty();
                   });
    // A caught error after an answer, such as unparsable JSON, leaves Message empty.
    if (!call.Reached) {
        result.Message = FailureText;
    }
    return result;
}

SDeleteResult DeleteStudent(SCallContext context, const std::string& studentId) {
    Json::TJSONobject payload;
    payload.Add("stuid", studentId);
    const SCallResult call =
        CallServer(context.Http, context.BaseUrl, path::kDeleteStudent, &payload, context.SessionId,
                   LoggedIn(context, "BtnDelClick"));
    SDeleteResult result;
    result.Failed = call.Failed;
    // Code stays 0 without a 200 answer, and also when the answer did not parse, since Code is
    // read only after parsing.
    result.Code = call.Ok ? call.Code : 0;
    return result;
}

SEditResult AddStudent(SCallContext context, const SNewStudent& student) {
    Json::TJSONobject payload;
    const std::pair<const char*, const std::string&> fields[] = {
        {"DeviceSerial", student.DeviceSerial},
        {"username", student.Account},
        {"Name", student.Name},
        {"idcardnum", student.IDCardNum},
        {"sex", student.Sex},
        {"nation", student.Nation},
        {"born", student.Born},
        {"address", student.Address},
        {"grantdept", student.GrantDept},
        {"UserLifeBegin", student.UserLifeBegin},
        {"UserLifeEnd", student.UserLifeEnd},
        {"Photo", student.PhotoFile}};
    // Every field is sent in this order, empty ones included; "Photo" carries the path text, while
    // the file's bytes go in the "file" part.
    for (const auto& [name, value] : fields) {
        payload.Add(name, value);
    }
    SCallOptions options = LoggedIn(context, "BtnAddClick");
    options.Body = EBodyKind::kMultipart;
    // The photo is read while the body is built, so an unreadable or empty file fails the call
    // before anything is posted.
    if (!student.PhotoFile.empty()) {
        options.File = SFilePart{"file", student.PhotoFile, "image/bmp"};
    }
    SEditResult result;
    const SCallResult call =
        CallServer(context.Http, context.BaseUrl, path::kAddStudent, &payload, context.SessionId,
                   options, [&result](const SCallResult& answer) {
                       result.Code = answer.Code;
                       result.Message = answer.Required("Content").AsString();
                   });
    if (call.Failed) {
        // A failure discards what the reader set, e.g. a Code read before a missing "Content"
        // raised, leaving only Failed.
        result = SEditResult{};
        result.Failed = true;
    } else if (!call.Reached) {
        result.Message = FailureText;
    }
    return result;
}

SEditResult ModifyStudent(SCallContext context, const std::string& account,
                          std::int32_t studentId) {
    Json::TJSONobject payload;
    payload.Add("username", account);
    payload.Add("stuid", std::to_string(studentId));
    SEditResult result;
    const SCallResult call =
        CallServer(context.Http, context.BaseUrl, path::kModifyStudent, &payload, context.SessionId,
                   LoggedIn(context, "BtnModifyClick"), [&result](const SCallResult& answer) {
                       // Message is read first, so a missing "Content" leaves Code at 0.
                       result.Message = answer.Required("Content").AsString();
                       result.Code = answer.Code;
                   });
    result.Failed = call.Failed;
    return result;
}

SPictureResult LoadStudentPicture(SCallContext context, std::int32_t studentId) {
    Json::TJSONobject payload;
    // Here the identifier goes as a JSON number, where DeleteStudent sends text.
    payload.AddInt64("stuid", studentId);
    SPictureResult result;
    const SCallResult call =
        CallServer(context.Http, context.BaseUrl, path::kPictureData, &payload, context.SessionId,
                   LoggedIn(context, "LoadPic"), [&result](const SCallResult& answer) {
                       if (!answer.Success()) {
                           // On any code but 1, Bytes stays empty without Failed being set.
                           return;
                       }
                       Winhttpclass::TMemoryStream stream;
                       HexToStream(answer.Required("Content").AsString(), stream);
                       result.Bytes = stream.Bytes();
                   });
    result.Failed = call.Failed;
    return result;
}
