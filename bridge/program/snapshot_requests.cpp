/*
 * Passes a snapshot request and its answer between two processes through two files beside the
 * state file. AskForSnapshot writes the request with a fresh ticket and polls for an answer that
 * begins with it. AnswerSnapshotRequest removes the request, parses it, runs the `take` callback
 * and writes the result under the same ticket. The ticket ties the two sides together, so an
 * answer left from an earlier request is not mistaken for this one.
 */
#include "program/snapshot_requests.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#include "program/file_replace.h"
#include "program/platform.h"
#include "program/status_file.h"
#include "show/snapshot_name.h"

namespace bridge {
namespace program {

namespace {

namespace fs = std::filesystem;

constexpr const char* kRequestHead = "vexa-snapshot-request 1";
constexpr uintmax_t kMaxRequestBytes = 4096;
constexpr long kAnswerLookMs = 20;

// Appends the suffix to the whole file name, extension included: `/a/state.json` gives
// `/a/state.json.snapshot-request`. Both sides must pass the same state path, or both an empty one
// for the default, to meet at the same files.
std::string Beside(const std::string& statePath, const char* suffix)
{
    const fs::path state = fs::u8path(statePath.empty() ? DefaultStatePath() : statePath);
    return (state.parent_path() / fs::u8path(state.filename().u8string() + suffix)).u8string();
}

struct Request {
    std::string name;
    std::string id;
    std::string ticket;
};

// "key: value" lines after the head; false for anything else.
bool ParseRequest(const std::string& text, Request* out)
{
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The last line may lack its newline; `at` then ends up past the text and the loop stops.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (first) {
            if (line != kRequestHead) return false;
            first = false;
            continue;
        }
        // Splits at the first separator only, so `name: a: b` gives the value `a: b`. A key given
        // twice keeps its last value.
        const size_t colon = line.find(": ");
        if (colon == std::string::npos) return false;
        const std::string key = line.substr(0, colon);
        const std::string value = line.substr(colon + 2);
        if (key == "name") {
            out->name = value;
        } else if (key == "interface") {
            out->id = value;
        } else if (key == "ticket") {
            out->ticket = value;
        } else {
            return false;
        }
    }
    // `first` is still true for an empty text, which has no head line. A missing name or interface
    // passes here and reaches `take` as an empty string.
    return !first && !out->ticket.empty();
}

// The request's text, removed from the folder; false when there is none
// (or nothing a request could be, which is removed unread).
bool TakeRequest(const std::string& path, std::string* text)
{
    std::error_code e;
    // symlink_status looks at the link itself, so a link is not a regular file here and its target
    // is not read.
    const fs::file_status status = fs::symlink_status(fs::u8path(path), e);
    if (e || !fs::exists(status)) return false;
    const bool regular = fs::is_regular_file(status) && fs::file_size(fs::u8path(path), e) <= kMaxRequestBytes && !e;
    bool read = false;
    if (regular) {
        SharedReader reader(path);
        read = reader.IsOpen() && reader.ReadAll(text);
    }
    // Removed whether or not it could be read, which frees the name for the next asker and keeps a
    // bad request from being met again at every tick.
    RemoveFile(path);
    return read;
}

bool IsOneLine(const std::string& text)
{
    for (const char c : text) {
        // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would otherwise
        // be negative and count as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    return true;
}

std::string MakeTicket()
{
    std::random_device random;
    // Two groups of eight hex digits and the terminating zero take 17 of the 24 bytes.
    char text[24];
    std::snprintf(text, sizeof text, "%08x%08x", random(), random());
    return text;
}

}  // namespace

std::string SnapshotRequestPath(const std::string& statePath) { return Beside(statePath, ".snapshot-request"); }
std::string SnapshotAnswerPath(const std::string& statePath) { return Beside(statePath, ".snapshot-answer"); }

void AnswerSnapshotRequest(const std::string& statePath, const SnapshotTake& take)
{
    std::string text;
    if (!TakeRequest(SnapshotRequestPath(statePath), &text)) return;
    Request request;
    if (!ParseRequest(text, &request)) {
        std::fprintf(stderr, "vexa bridge: a snapshot request that is not one was removed\n");
        // Without a parsed ticket there is nobody to address, so no answer is written and the
        // asker runs into its timeout.
        return;
    }
    std::string error;
    const bool ok = take(request.name, request.id, &error);
    if (ok) {
        std::fprintf(stderr, "vexa bridge: snapshot %s taken of interface %s\n", request.name.c_str(),
                     request.id.c_str());
    } else {
        std::fprintf(stderr, "vexa bridge: snapshot not taken: %s\n", error.c_str());
    }
    const std::string answer = "ticket: " + request.ticket + "\n" + (ok ? std::string("ok") : "error: " + error) + "\n";
    std::string why;
    if (!ReplaceFileWithText(SnapshotAnswerPath(statePath), answer, FileReaders::Owner, false, &why)) {
        std::fprintf(stderr, "vexa bridge: the snapshot's answer cannot be written (%s)\n", why.c_str());
    }
}

bool AskForSnapshot(const std::string& statePath, const std::string& name, const std::string& id, long waitMs,
                    std::string* error)
{
    if (const char* problem = show::SnapshotNameProblem(name)) {
        *error = "'" + name + "' is not a snapshot's name (" + problem + ")";
        return false;
    }
    // The identifier becomes one line of the request, where a line break would start another key.
    // The limit of 64 counts bytes, not characters.
    if (id.empty() || id.size() > 64 || !IsOneLine(id)) {
        *error = "'" + id + "' is not an interface's identifier";
        return false;
    }
    std::error_code e;
    // The status file stands for a running bridge. An error while looking counts as none.
    if (!fs::exists(fs::u8path(StatusFilePath(statePath)), e)) {
        *error = "no bridge runs with the state file " + (statePath.empty() ? DefaultStatePath() : statePath) +
                 " (it has no status file)";
        return false;
    }
    const std::string request = SnapshotRequestPath(statePath);
    const std::string answerPath = SnapshotAnswerPath(statePath);
    const std::string ticket = MakeTicket();
    const std::string text =
        std::string(kRequestHead) + "\nname: " + name + "\ninterface: " + id + "\nticket: " + ticket + "\n";
    std::string why;
    if (!WriteNewFile(request, text, FileReaders::Owner, false, &why)) {
        *error = "cannot ask for the snapshot (" + why +
                 "); when another is being taken, try again; a request "
                 "left by an asker that was stopped is " +
                 request;
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < end) {
        // Sleeps before the first look, as the bridge needs time to answer. A `waitMs` of 0 skips
        // the loop and goes straight to withdrawing the request.
        std::this_thread::sleep_for(std::chrono::milliseconds(kAnswerLookMs));
        SharedReader reader(answerPath);
        std::string answer;
        if (!reader.IsOpen() || !reader.ReadAll(&answer)) continue;
        const std::string head = "ticket: " + ticket + "\n";
        // An answer to another ticket is left in place, and the wait goes on until the bridge
        // replaces it.
        if (answer.compare(0, head.size(), head) != 0) continue;
        RemoveFile(answerPath);
        std::string result = answer.substr(head.size());
        if (!result.empty() && result.back() == '\n') result.pop_back();
        if (result == "ok") return true;
        *error = result.compare(0, 7, "error: ") == 0 ? result.substr(7) : result;
        return false;
    }
    // Not taken in time: the request is withdrawn, unless the bridge took it
    // meanwhile.
    SharedReader left(request);
    std::string leftText;
    // The whole text is compared, ticket included, because another asker may have put a request
    // under this name once the bridge had taken ours.
    if (left.IsOpen() && left.ReadAll(&leftText) && leftText == text) RemoveFile(request);
    *error = "the bridge did not answer within " + std::to_string(waitMs / 1000) + " s";
    return false;
}

}  // namespace program
}  // namespace bridge
