// A download checked against its release manifest before it may replace anything.
//
// Invariants: the body is never held in memory (it streams through a sink into the temporary
// file and the running SHA-256); the target is only ever replaced by a rename of a complete,
// verified and flushed file; every failure removes the temporary file.
#include "setup/verified_download.hpp"

#include "core/ascii.hpp"
#include "core/hex.hpp"
#include "core/sha256.hpp"
#include "net/http_body_sink.hpp"
#include "net/http_client.hpp"
#include "platform/file_writer.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "setup/download_url_check.hpp"

namespace kiln::setup {

namespace {

// Writes the body of a 200 response to a file and hashes it; other responses' bodies are
// dropped. Refuses a body longer than the expected size as soon as it shows.
class FileSink final : public HttpBodySink {
  public:
    // The sink keeps references, so `download` and `file` must outlive it. In run() they both do.
    FileSink(const VerifiedDownload& download, platform::FileWriter& file)
        : download_(download), file_(file) {}

    Error begin(const HttpResponse& head) override {
        // Count, hash and file are reset on every begin, so if begin runs more than once, only the
        // body of the last 200 response stays in the file.
        keeping_ = head.status == 200;
        received_ = 0;
        hash_ = Sha256();
        if (keeping_ && !file_.truncate()) {
            return write_failure();
        }
        return {};
    }

    Error write(std::string_view bytes) override {
        if (!keeping_) {
            return {};
        }
        received_ += static_cast<std::int64_t>(bytes.size());
        // The size cap is checked before hashing or writing. For example, with size 1000 and
        // chunks of 600 and 500, received reaches 1100 on the second chunk and that chunk is
        // refused unwritten. A size of 0 turns the cap off.
        if (download_.size > 0 && received_ > download_.size) {
            return Error(kErrHttp, download_.module, download_.function,
                         "Download size mismatch (expected " + std::to_string(download_.size) +
                             ", got more)")
                .with_cause(ErrorCause::Rejected);
        }
        // The hash and the file receive exactly the same bytes, so the digest describes what was
        // written.
        hash_.update(bytes);
        if (!file_.write(bytes)) {
            return write_failure();
        }
        return {};
    }

    std::int64_t received() const { return received_; }
    std::string sha256_hex() {
        const Sha256Digest digest = hash_.finish();
        return hex_encode(digest);
    }
    // Set when a write failed, so the caller reports it rather than the client's wording.
    const Error& failure() const { return failure_; }
    void set_target(std::string target) { target_ = std::move(target); }

  private:
    // The error is stored as well as returned, so that run() can report it instead of the client's
    // wording for the aborted transfer.
    Error write_failure() {
        failure_ = Error(kErrIo, download_.module, download_.function, "Could not write " + target_)
                       .with_cause(ErrorCause::Rejected);
        return failure_;
    }

    const VerifiedDownload& download_;
    platform::FileWriter& file_;
    std::string target_;
    bool keeping_ = false;
    std::int64_t received_ = 0;
    Sha256 hash_;
    Error failure_;
};

class Download {
  public:
    // The temporary file sits next to the target, so the final rename stays in one folder. target_
    // is a reference, so the caller's string must outlive this object. download_verified() keeps
    // that rule.
    Download(const VerifiedDownload& download, const std::string& target)
        : download_(download), target_(target), temporary_(target + ".tmp") {}
    // The destructor removes the temporary file on every path that did not commit, early returns
    // included. This is what makes every failure leave no file behind.
    ~Download() {
        if (!committed_) {
            file_.close();
            platform::remove_file(temporary_);
        }
    }
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    Error run(const DownloadProgress& progress) {
        // These checks run before any folder or file is created, so a refused URL or a missing
        // hash leaves no trace.
        if (Error error = check_before_connecting()) {
            return error;
        }
        if (!platform::create_directories(platform::parent_path(target_)) ||
            !file_.open(temporary_, 0600)) {
            return fail(kErrIo, "Could not write " + target_);
        }
        FileSink sink(download_, file_);
        sink.set_target(target_);
        HttpRequest request;
        request.url = download_.url;
        request.headers = download_.headers;
        request.timeout_ms = download_.timeout_ms;
        request.on_progress = progress;
        request.body_sink = &sink;
        request.redirect_check = download_redirect_rule("Downloads must use HTTPS",
                                                        download_.module, download_.function);
        Error error;
        const HttpResponse response = HttpClient::execute(request, error);
        // The sink's failure is checked before the client's error, because a refused or failed
        // write aborts the transfer and the client's error would not say why.
        if (sink.failure()) {
            return sink.failure();
        }
        if (error) {
            return transport_failure(std::move(error));
        }
        // Status, size and hash can only be judged once the whole body has arrived.
        if (Error check = check_response(response.status, sink)) {
            return check;
        }
        return commit();
    }

  private:
    Error fail(std::int32_t code, std::string message) const {
        return Error(code, download_.module, download_.function, std::move(message));
    }

    Error check_before_connecting() const {
        if (Error error = check_download_url(download_.url, "Downloads must use HTTPS")) {
            error.module = download_.module;
            error.function = download_.function;
            return error;
        }
        if (download_.sha256.empty()) {
            return fail(kErrInvalid, "Release manifest is missing SHA-256");
        }
        return {};
    }

    Error transport_failure(Error error) const {
        if (download_.relabel_transport) {
            error.module = download_.module;
            error.function = download_.function;
        }
        return error;
    }

    Error check_response(std::int32_t status, FileSink& sink) const {
        if (status != 200) {
            std::string message = "Download failed with HTTP " + std::to_string(status);
            if (download_.url_in_status_error) {
                message += " from " + download_.url;
            }
            return fail(kErrHttp, std::move(message));
        }
        const std::int64_t received = sink.received();
        // The default min_size of 0 lets an empty body through this check. The exact-size check
        // below may still refuse it.
        if (received < download_.min_size) {
            return fail(kErrHttp, "Download from " + download_.url + " was too small");
        }
        if (download_.size > 0 && received != download_.size) {
            return fail(kErrHttp, "Download size mismatch (expected " +
                                      std::to_string(download_.size) + ", got " +
                                      std::to_string(received) + ")");
        }
        // Only the expected side is lowercased, so a manifest hash in capitals still matches the
        // digest computed here.
        if (sink.sha256_hex() != ascii_lowercase(download_.sha256)) {
            return fail(kErrHttp, "SHA-256 mismatch; download rejected");
        }
        return {};
    }

    Error commit() {
        // The steps run in order: sync the data, close, set the final mode, then rename. && stops
        // at the first failure, so the target is only ever replaced by a flushed file that already
        // has its final mode.
        const bool flushed = file_.sync() && file_.close() &&
                             platform::set_file_mode(temporary_, download_.file_mode) &&
                             platform::rename_replace(temporary_, target_);
        if (!flushed) {
            return fail(kErrIo, "Could not write " + target_);
        }
        // committed_ is set only after the rename succeeds, so the destructor leaves a replaced
        // target alone. A failure of the folder sync after that is not reported.
        committed_ = true;
        platform::sync_directory(platform::parent_path(target_));
        return {};
    }

    const VerifiedDownload& download_;
    const std::string& target_;
    const std::string temporary_;
    platform::FileWriter file_;
    bool committed_ = false;
};

}  // namespace

Error download_verified(const VerifiedDownload& download, const std::string& target,
                        const DownloadProgress& progress) {
    // The Download object lives only for this call. Its destructor cleans up after run() returns,
    // whatever the outcome.
    return Download(download, target).run(progress);
}

}  // namespace kiln::setup
