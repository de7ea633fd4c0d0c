/*
 * Carries out the page's asynchronous commands. find_async_command looks a name up in a table of
 * builders, and start_async_command queues the call on the pool. On a worker, run_async_command
 * lets the builder check the arguments and return a Job, runs it and turns the outcome into the
 * reply. Builders do no slow work themselves: the qel runs, dialogs and updates sit in the Job.
 * Replies are JSON text on success and on failure, and the notes kept for failed runs are cleared
 * around each command so that they cannot reach another one's reply.
 */
#include "app/commands.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/kept_lists.hpp"
#include "app/local_storage.hpp"
#include "qel_cli/account.hpp"
#include "qel_cli/cli_locator.hpp"
#include "qel_cli/emails.hpp"
#include "qel_cli/json_writer.hpp"
#include "qel_cli/mailbox.hpp"
#include "qel_cli/process.hpp"
#include "qel_cli/search.hpp"
#include "qel_cli/sync.hpp"

namespace nuvra::app {

namespace q = nuvra::qel_cli;

// Reads one argument into `var`, or ends the builder with the argument error.
#define READ_ARG(var, expr)                                         \
    auto var##_read = (expr);                                       \
    if (!var##_read) return make_error(var##_read.error());         \
    auto var = std::move(var##_read.value())

namespace {

// Quotes and escapes plain text, because reply bodies are JSON: the text ok becomes "ok" with its
// quotes.
std::string json_string(std::string_view text) {
    return q::dump_compact(q::OrderedJson(std::string(text)));
}

// Turns an operation's result into the job's outcome with `encode`.
template <class T, class Encode>
Result<std::string> encoded(Result<T> result, Encode encode) {
    // A failure passes through untouched and encode is not called, so encoders only ever see a
    // value.
    if (!result) return make_error(result.error());
    return encode(std::move(result.value()));
}

Result<std::string> text_reply(Result<std::string> result) {
    return encoded(std::move(result), [](std::string s) { return json_string(s); });
}

// A message went out: its draft, which the page removes now, is cleared from the disk soon after.
Result<std::string> sent_reply(Result<q::SentMessage> result) {
    // Only after a successful send, so a message that failed to go out keeps its draft.
    if (result) forget_sent_draft_soon();
    return encoded(std::move(result), [](const q::SentMessage& sent) { return q::encode_sent_message(sent); });
}

Result<Job> check_cli(const IpcArgs&, const AppContext& c) {
    // The status is encoded directly and not through encoded, so this command has no error result
    // of its own.
    return Job([app = c.app]() -> Result<std::string> { return q::encode_cli_status(q::check_cli_installation(app)); });
}

Result<Job> get_accounts(const IpcArgs&, const AppContext& c) {
    return Job([app = c.app]() -> Result<std::string> { return q::encode_accounts_reply(q::run_list_accounts(app)); });
}

Result<Job> get_folders(const IpcArgs& a, const AppContext& c) {
    // READ_ARG leaves the builder at the first argument that cannot be read, so the order of these
    // lines decides which error is reported. It declares variables and contains a return, so it
    // belongs at the top level of a function body.
    READ_ARG(offline, a.optional_flag("offline"));
    READ_ARG(account, a.optional_text("account"));
    // The builder's locals are gone by the time the Job runs, so whatever it uses has to be
    // captured by value.
    return Job([app = c.app, offline, account = std::move(account)]() -> Result<std::string> {
        // Offline is the default here, while get_senders and search_mailbox go online unless told
        // otherwise.
        return encoded(q::run_list_folders(app, offline.value_or(true), account),
                       [](const std::vector<std::string>& list) { return q::encode_folders_reply(list); });
    });
}

Result<Job> get_senders(const IpcArgs& a, const AppContext& c) {
    q::SendersRequest request;
    READ_ARG(folder, a.optional_text("folder"));
    READ_ARG(scan, a.optional_number("scan"));
    READ_ARG(number, a.optional_number("number"));
    READ_ARG(sort, a.optional_text("sort"));
    READ_ARG(offline, a.optional_flag("offline"));
    READ_ARG(account, a.optional_text("account"));
    request.folder = std::move(folder);
    // The numbers stay optional: a missing scan or number is handed on as missing, not as zero.
    request.scan = scan;
    request.number = number;
    request.sort = std::move(sort);
    request.offline = offline.value_or(false);
    request.account = std::move(account);
    return Job([app = c.app, request = std::move(request)]() -> Result<std::string> {
        return encoded(q::run_list_senders(app, request),
                       [](std::vector<q::SenderItem> list) { return q::encode_senders_reply(std::move(list)); });
    });
}

// No argument is required, not even the query, so a search by sender, recipient or participant
// alone gets past the builder.
Result<Job> search_mailbox(const IpcArgs& a, const AppContext& c) {
    q::SearchRequest request;
    READ_ARG(query, a.optional_text("query"));
    READ_ARG(folder, a.optional_text("folder"));
    READ_ARG(offline, a.optional_flag("offline"));
    READ_ARG(account, a.optional_text("account"));
    READ_ARG(limit, a.optional_number("limit"));
    READ_ARG(recipient, a.optional_text("recipient"));
    READ_ARG(sender, a.optional_text("sender"));
    READ_ARG(participant, a.optional_text("participant"));
    request.query = std::move(query);
    request.folder = std::move(folder);
    request.offline = offline.value_or(false);
    request.account = std::move(account);
    request.limit = limit;
    request.recipient = std::move(recipient);
    request.sender = std::move(sender);
    request.participant = std::move(participant);
    return Job([app = c.app, request = std::move(request)]() -> Result<std::string> {
        return encoded(q::run_search_answer(app, request),
                       [](q::SearchAnswer answer) { return q::encode_search_answer(std::move(answer)); });
    });
}

Result<Job> get_email(const IpcArgs& a, const AppContext& c) {
    READ_ARG(uid, a.number("uid"));
    READ_ARG(folder, a.optional_text("folder"));
    READ_ARG(html, a.optional_flag("html"));
    READ_ARG(account, a.optional_text("account"));
    return Job([app = c.app, uid, folder = std::move(folder), html, account = std::move(account)]() -> Result<std::string> {
        // html is passed on as an optional, so the callee can tell a missing flag from false.
        return encoded(q::run_get_email(app, uid, folder, html, account),
                       [](q::EmailDetail d) { return q::encode_email_detail_reply(std::move(d)); });
    });
}

Result<Job> get_email_raw(const IpcArgs& a, const AppContext& c) {
    READ_ARG(uid, a.number("uid"));
    READ_ARG(folder, a.optional_text("folder"));
    READ_ARG(account, a.optional_text("account"));
    return Job([app = c.app, uid, folder = std::move(folder), account = std::move(account)]() -> Result<std::string> {
        // The message source is plain text, so it goes through text_reply to become one JSON
        // string.
        return text_reply(q::run_get_email_raw(app, uid, folder, account));
    });
}

Result<Job> flag_email(const IpcArgs& a, const AppContext& c) {
    READ_ARG(uid, a.number("uid"));
    // Any text is accepted as the flag here. Its meaning is left to run_flag, whose error then
    // becomes the reply.
    READ_ARG(flag, a.text("flag"));
    READ_ARG(folder, a.optional_text("folder"));
    READ_ARG(account, a.optional_text("account"));
    return Job([app = c.app, uid, flag = std::move(flag), folder = std::move(folder),
                account = std::move(account)]() -> Result<std::string> {
        return text_reply(q::run_flag(app, uid, flag, folder, account));
    });
}

Result<Job> delete_email(const IpcArgs& a, const AppContext& c) {
    READ_ARG(uid, a.number("uid"));
    READ_ARG(folder, a.optional_text("folder"));
    READ_ARG(account, a.optional_text("account"));
    return Job([app = c.app, uid, folder = std::move(folder), account = std::move(account)]() -> Result<std::string> {
        return text_reply(q::run_delete(app, uid, folder, account));
    });
}

// Recipient, subject and body must be present, and the rest may be missing. The values are read
// into locals first and moved into the request only when all of them are good.
Result<Job> send_email(const IpcArgs& a, const AppContext& c) {
    q::SendRequest r;
    READ_ARG(to, a.text("to"));
    READ_ARG(subject, a.text("subject"));
    READ_ARG(body, a.text("body"));
    READ_ARG(account, a.optional_text("account"));
    READ_ARG(cc, a.optional_text("cc"));
    READ_ARG(bcc, a.optional_text("bcc"));
    READ_ARG(attachments, a.optional_text_list("attachments"));
    r.to = std::move(to);
    r.subject = std::move(subject);
    r.body = std::move(body);
    r.account = std::move(account);
    r.cc = std::move(cc);
    r.bcc = std::move(bcc);
    r.attachments = std::move(attachments);
    return Job([app = c.app, r = std::move(r)]() -> Result<std::string> { return sent_reply(q::run_send(app, r)); });
}

Result<Job> reply_email(const IpcArgs& a, const AppContext& c) {
    q::ReplyRequest r;
    READ_ARG(uid, a.number("uid"));
    READ_ARG(body, a.text("body"));
    READ_ARG(to, a.optional_text("to"));
    READ_ARG(cc, a.optional_text("cc"));
    READ_ARG(bcc, a.optional_text("bcc"));
    // The keys are spelled as the page sends them, in camel case, unlike the C++ names. A changed
    // key would make an optional argument count as missing without an error.
    READ_ARG(reply_all, a.optional_flag("replyAll"));
    READ_ARG(folder, a.optional_text("folder"));
    READ_ARG(account, a.optional_text("account"));
    READ_ARG(attachments, a.optional_text_list("attachments"));
    r.uid = uid;
    r.body = std::move(body);
    r.to = std::move(to);
    r.cc = std::move(cc);
    r.bcc = std::move(bcc);
    r.reply_all = reply_all.value_or(false);
    r.folder = std::move(folder);
    r.account = std::move(account);
    r.attachments = std::move(attachments);
    return Job([app = c.app, r = std::move(r)]() -> Result<std::string> { return sent_reply(q::run_reply(app, r)); });
}

// The reverse of a reply: the recipient is required, and the body may be left out.
Result<Job> forward_email(const IpcArgs& a, const AppContext& c) {
    q::ForwardRequest r;
    READ_ARG(uid, a.number("uid"));
    READ_ARG(to, a.text("to"));
    READ_ARG(body, a.optional_text("body"));
    READ_ARG(subject, a.optional_text("subject"));
    READ_ARG(cc, a.optional_text("cc"));
    READ_ARG(bcc, a.optional_text("bcc"));
    READ_ARG(folder, a.optional_text("folder"));
    READ_ARG(account, a.optional_text("account"));
    READ_ARG(no_attachments, a.optional_flag("noAttachments"));
    READ_ARG(as_attachment, a.optional_flag("asAttachment"));
    r.uid = uid;
    r.to = std::move(to);
    r.body = std::move(body);
    r.subject = std::move(subject);
    r.cc = std::move(cc);
    r.bcc = std::move(bcc);
    r.folder = std::move(folder);
    r.account = std::move(account);
    // Both attachment switches are off when missing. They are not checked against each other here.
    r.no_attachments = no_attachments.value_or(false);
    r.as_attachment = as_attachment.value_or(false);
    return Job([app = c.app, r = std::move(r)]() -> Result<std::string> { return sent_reply(q::run_forward(app, r)); });
}

Result<Job> sync_mailbox(const IpcArgs& a, const AppContext& c) {
    // Taken as raw JSON text, because options is an object with a reader of its own.
    READ_ARG(options_text, a.raw("options"));
    std::optional<q::SyncOptions> options;
    if (options_text) {
        auto read = q::read_sync_options(*options_text);
        // The reader's error goes through refuse with the argument's name, which ties it to
        // options just as READ_ARG does for the simple arguments.
        if (!read) return a.refuse("options", read.error());
        options = std::move(read.value());
    }
    READ_ARG(folder, a.optional_text("folder"));
    READ_ARG(fetch_bodies, a.optional_number("fetchBodies"));
    READ_ARG(account, a.optional_text("account"));
    // The options stay empty if none were sent, and folder, fetch_bodies and account travel beside
    // them. Which value wins when both carry one is settled in run_sync_request.
    return Job([app = c.app, options = std::move(options), folder = std::move(folder), fetch_bodies,
                account = std::move(account)]() -> Result<std::string> {
        return encoded(q::run_sync_request(app, options, folder, fetch_bodies, account),
                       [](const q::SyncResult& r) { return q::encode_sync_result(r); });
    });
}

Result<Job> warm_sender_cache(const IpcArgs& a, const AppContext& c) {
    q::SyncOptions request;
    READ_ARG(folder, a.optional_text("folder"));
    READ_ARG(uids, a.number_list("uids"));
    READ_ARG(account, a.optional_text("account"));
    request.folder = std::move(folder);
    request.uids = std::move(uids);
    request.account = std::move(account);
    return Job([app = c.app, request = std::move(request)]() -> Result<std::string> {
        // Calls run_sync with a request filled in here, where sync_mailbox goes through
        // run_sync_request, but both answer in the same JSON form.
        return encoded(q::run_sync(app, request), [](const q::SyncResult& r) { return q::encode_sync_result(r); });
    });
}

Result<Job> save_attachment(const IpcArgs& a, const AppContext& c) {
    READ_ARG(uid, a.number("uid"));
    READ_ARG(target, a.optional_text("target"));
    READ_ARG(folder, a.optional_text("folder"));
    READ_ARG(destination, a.optional_text("destinationDir"));
    READ_ARG(account, a.optional_text("account"));
    return Job([app = c.app, uid, target = std::move(target), folder = std::move(folder),
                destination = std::move(destination), account = std::move(account)]() -> Result<std::string> {
        return encoded(q::run_save_attachments(app, uid, target, folder, destination, account),
                       [](q::SaveAttachmentResult r) { return q::encode_save_attachment_reply(std::move(r)); });
    });
}

Result<Job> pick_files(const IpcArgs& a, const AppContext& c) {
    READ_ARG(title, a.optional_text("title"));
    return Job([dialog = c.dialog, title = std::move(title)]() -> Result<std::string> {
        std::vector<std::string> paths;
        // Without a dialog in the context the list stays empty, and the page gets an empty list,
        // not an error.
        if (dialog) paths = q::pick_files_dialog(*dialog, title);
        // The folder encoder is used because both replies are plain lists of strings.
        return q::encode_folders_reply(paths);
    });
}

Result<Job> add_account(const IpcArgs& a, const AppContext& c) {
    READ_ARG(input_text, a.raw_with_null("input"));
    // Checked while the Job is being built, so bad input is refused before qel is started.
    auto input = q::extract_add_account_input(input_text);
    if (!input) return make_error(without_position(input.error()));
    return Job([app = c.app, input = std::move(input.value())]() -> Result<std::string> {
        return encoded(q::run_add_account(app, input),
                       [](const q::AccountActionResult& r) { return q::encode_account_result_reply(r); });
    });
}

Result<Job> verify_account(const IpcArgs& a, const AppContext& c) {
    READ_ARG(name, a.text("accountName"));
    return Job([app = c.app, name = std::move(name)]() -> Result<std::string> {
        return encoded(q::run_verify_account(app, name),
                       [](const q::VerifyAccountResult& r) { return q::encode_verify_result_reply(r); });
    });
}

// The password travels in the IPC message and on qel's standard input only: it is never logged,
// never shown and never on a command line.
Result<Job> set_account_password(const IpcArgs& a, const AppContext& c) {
    READ_ARG(name, a.text("accountName"));
    READ_ARG(password, a.text("password"));
    return Job([app = c.app, name = std::move(name), password = std::move(password)]() -> Result<std::string> {
        return encoded(q::run_set_account_password(app, name, password),
                       [](const q::AccountActionResult& r) { return q::encode_account_result_reply(r); });
    });
}

// A removed account's kept list (its mail's senders and subjects) goes with it.
Result<Job> delete_account(const IpcArgs& a, const AppContext& c) {
    READ_ARG(name, a.text("accountName"));
    return Job([app = c.app, name = std::move(name), lists = c.kept_lists]() -> Result<std::string> {
        auto result = q::run_delete_account(app, name);
        // The run can work and still report success as false, so both are tested and the kept list
        // stays if the account does. This has to come before the next line, which moves the result
        // away.
        if (result && result->success && !lists.empty()) forget_kept_list(lists, name);
        return encoded(std::move(result), [](const q::AccountActionResult& r) { return q::encode_account_result_reply(r); });
    });
}

Result<Job> check_app_update(const IpcArgs&, const AppContext& c) {
    return Job([updater = c.updater]() -> Result<std::string> {
        // The answer of check is encoded as it is. A failed check has no error path here, unlike
        // run below.
        return q::encode_app_update_info(updater->check());
    });
}

Result<Job> run_app_update(const IpcArgs&, const AppContext& c) {
    return Job([updater = c.updater]() -> Result<std::string> {
        auto result = updater->run();
        // A failed update leaves before the cached path is cleared, so the path to qel found
        // earlier stays in use.
        if (!result) return make_error(result.error());
        // The update may have replaced qel too: the next command locates it again.
        q::reset_cli_path_cache();
        return q::encode_app_update_result(*result);
    });
}

// One row of the command table: the name the page calls and the function that builds its Job.
struct Entry {
    std::string_view name;
    JobBuilder build;
};

// A new command needs a row here, or find_async_command does not know it. The order does not
// matter, as the names differ.
constexpr Entry async_commands[] = {
    {"check_cli", check_cli},
    {"get_accounts", get_accounts},
    {"get_senders", get_senders},
    {"search_mailbox", search_mailbox},
    {"get_email", get_email},
    {"get_email_raw", get_email_raw},
    {"reply_email", reply_email},
    {"forward_email", forward_email},
    {"send_email", send_email},
    {"flag_email", flag_email},
    {"delete_email", delete_email},
    {"get_folders", get_folders},
    {"sync_mailbox", sync_mailbox},
    {"warm_sender_cache", warm_sender_cache},
    {"save_attachment", save_attachment},
    {"pick_files", pick_files},
    {"add_account", add_account},
    {"verify_account", verify_account},
    {"set_account_password", set_account_password},
    {"delete_account", delete_account},
    {"check_app_update", check_app_update},
    {"run_app_update", run_app_update},
};

}  // namespace

// Compares the whole name, upper and lower case included. The null result tells the caller that
// this is not an asynchronous command, so it has to be tested before the builder is used.
JobBuilder find_async_command(std::string_view name) {
    for (const auto& e : async_commands)
        if (e.name == name) return e.build;
    return nullptr;
}

IpcReply run_async_command(const std::string& command, const std::optional<std::string>& args_json,
                           JobBuilder builder, const AppContext& context, std::uint64_t id) {
    // A call without JSON arguments still gets an IpcArgs, made from the command's name alone, so
    // builders need no special case for it.
    const IpcArgs args = args_json ? IpcArgs::from_json(command, *args_json) : IpcArgs::from_bytes(command);
    // Workers are used again for later tasks, so a note left by an earlier command must not be
    // attached to this one's error.
    q::forget_failure_reports();
    try {
        auto job = builder(args, context);
        // Bad arguments end here, before any of the command's real work has begun.
        if (!job) return IpcReply::failure(job.error());
        auto outcome = (*job)();
        // The reply has to be built before the notes are cleared below, because failure looks up
        // the note that belongs to the error.
        IpcReply reply = outcome ? IpcReply::success(std::move(outcome.value())) : IpcReply::failure(outcome.error());
        q::forget_failure_reports();
        return reply;
    } catch (const std::exception& e) {
        // Caught here so that the page still gets an answer and the worker thread lives on. The
        // message is quoted inside the text: for task 7 and the exception text boom it reads task
        // 7 panicked with message "boom".
        return IpcReply::failure(fmt::format("task {} panicked with message {}", id, json_string(e.what())));
    } catch (...) {
        // Catches what does not derive from std::exception. There is no message to show, so only
        // the number is given.
        return IpcReply::failure(fmt::format("task {} panicked", id));
    }
}

AppContext job_context(const AppContext& context) {
    // A task must not own the pool it runs on.
    AppContext copy = context;
    // If a task held the last reference, the pool's destructor would run on one of its own workers
    // and wait for that same worker to end.
    copy.pool.reset();
    copy.startup.reset();
    return copy;
}

void start_async_command(const AppContext& context, IpcCall call, JobBuilder builder) {
    // Both callbacks need the call, and std::function requires callables that can be copied, so
    // they share one object. The pool uses either run or cancel, so respond is called once.
    auto shared = std::make_shared<IpcCall>(std::move(call));
    BlockingPool::Task task;
    // The task keeps its own reduced copy of the context, so it does not depend on the caller's
    // reference staying valid.
    task.run = [shared, builder, context = job_context(context)](std::uint64_t id) {
        shared->respond(run_async_command(shared->command, shared->args_json, builder, context, id));
    };
    task.cancel = [shared](std::uint64_t id) {
        shared->respond(IpcReply::failure(fmt::format("task {} was cancelled", id)));
    };
    // The full context is needed here, since the copy above has no pool. If the pool is stopping
    // or cannot start its first thread, cancel runs inside this call, and the page has its answer
    // before submit returns.
    context.pool->submit(std::move(task));
}

// The body is the text as one JSON string, so the page can parse a failure just like a success.
IpcReply IpcReply::failure(std::string_view text) { return {false, json_string(text)}; }

// Looks for a note kept for this error and adds its fields to the reply. With the error failed and
// the note {"code":5}, the body is {"error":"failed","code":5}. Without a note the body is just
// the quoted text, so the page has to expect a string as well as an object.
IpcReply IpcReply::failure(const qel::ErrorText& error) {
    const std::string noted = q::failure_report(error);
    if (noted.empty()) return failure(std::string_view(error));
    // The last argument turns exceptions off: text that cannot be parsed gives a discarded value,
    // which is not an object and so falls back to the plain reply.
    auto report = nlohmann::ordered_json::parse(noted, nullptr, false);
    if (!report.is_object()) return failure(std::string_view(error));
    nlohmann::ordered_json reply;
    // Written first, because ordered_json keeps the order of insertion. A field named error in the
    // note would replace this value in the loop below.
    reply["error"] = static_cast<const std::string&>(error);
    for (auto& [key, value] : report.items()) reply[key] = value;
    return {false, q::dump_compact(reply)};
}

}  // namespace nuvra::app
