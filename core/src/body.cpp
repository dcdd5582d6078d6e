// body: the rendered rows of one sheet in pieces, each sealed and checksummed while its bytes are
// still in cache, optionally with a helper thread that takes the sealed pieces into the archive
// entry and prepares empty ones, and the hand-over of the whole text as one entry's data.
#include "body.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace tessary {

TextBuf TextBuf::with_room(size_t n) {
    TextBuf buf;
    buf.s_.resize(n);
    return buf;
}

void TextBuf::append(std::string_view text) {
    if (text.empty()) return;
    char* p = room(text.size());
    std::memcpy(p, text.data(), text.size());
    commit(p + text.size());
}

std::string TextBuf::take() && {
    s_.resize(used_);
    used_ = 0;
    return std::move(s_);
}

void TextBuf::grow(size_t n) {
    // Small steps within the capacity (each one zero-fills what it adds), doubling beyond it.
    constexpr size_t STEP = 4096;
    const size_t want = used_ + std::max(n, STEP);
    s_.resize(want <= s_.capacity() ? std::max(want, s_.size()) : std::max(want, 2 * s_.capacity()));
}

namespace {

constexpr size_t FIRST_BODY_PIECE = 16 * 1024;
constexpr size_t LAST_BODY_PIECE = 1024 * 1024;
// Room past a piece's size for the row that fills it.
constexpr size_t BODY_PIECE_SLACK = 64 * 1024;

}  // namespace

// The helper thread of a body: it takes sealed pieces in order into the rows (checksumming each),
// and between them keeps a few empty pieces ready. The rendering thread never waits for it: with
// no piece ready it makes its own.
struct SheetBody::Helper {
    static constexpr size_t SPARES = 2;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> sealed;
    std::vector<TextBuf> spares;
    bool stop = false;
    // Owned by the helper thread until it is joined.
    EntryData rows;
    std::exception_ptr failure;
    std::thread thread;

    void run() noexcept {
        try {
            std::unique_lock<std::mutex> lock(mutex);
            for (;;) {
                if (!sealed.empty()) {
                    std::string piece = std::move(sealed.front());
                    sealed.pop_front();
                    lock.unlock();
                    rows.append(std::move(piece));
                    lock.lock();
                } else if (stop) {
                    return;
                } else if (spares.size() < SPARES) {
                    lock.unlock();
                    TextBuf spare = TextBuf::with_room(LAST_BODY_PIECE + BODY_PIECE_SLACK);
                    lock.lock();
                    spares.push_back(std::move(spare));
                } else {
                    wake.wait(lock);
                }
            }
        } catch (...) {
            // Out of memory, most likely: the rendering thread rethrows it when it joins.
            failure = std::current_exception();
        }
    }

    // Lets the thread finish the pieces handed to it, then joins it.
    void join() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        wake.notify_one();
        thread.join();
    }

    ~Helper() {
        if (thread.joinable()) join();
    }
};

SheetBody::SheetBody()
    : open_(TextBuf::with_room(FIRST_BODY_PIECE + BODY_PIECE_SLACK)), target_(FIRST_BODY_PIECE) {}

SheetBody::SheetBody(bool helper) : SheetBody() {
    if (!helper) return;
    auto h = std::make_unique<Helper>();
    try {
        h->thread = std::thread([p = h.get()] { p->run(); });
    } catch (const std::system_error&) {
        return;  // no thread to be had: render alone
    }
    helper_ = std::move(h);
    target_ = LAST_BODY_PIECE;
}

SheetBody::SheetBody(SheetBody&&) noexcept = default;
SheetBody& SheetBody::operator=(SheetBody&&) noexcept = default;
SheetBody::~SheetBody() = default;

void SheetBody::seal() {
    if (helper_) {
        std::string piece = std::move(open_).take();
        TextBuf next;
        bool ready = false;
        {
            std::lock_guard<std::mutex> lock(helper_->mutex);
            helper_->sealed.push_back(std::move(piece));
            if (!helper_->spares.empty()) {
                next = std::move(helper_->spares.back());
                helper_->spares.pop_back();
                ready = true;
            }
        }
        helper_->wake.notify_one();
        open_ = ready ? std::move(next) : TextBuf::with_room(target_ + BODY_PIECE_SLACK);
        return;
    }
    rows_.append(std::move(open_).take());
    target_ = std::min(target_ * 2, LAST_BODY_PIECE);
    open_ = TextBuf::with_room(target_ + BODY_PIECE_SLACK);
}

EntryData SheetBody::finish(std::string prefix, std::string suffix) && {
    if (helper_) {
        helper_->join();
        if (helper_->failure) std::rethrow_exception(helper_->failure);
        rows_ = std::move(helper_->rows);
        helper_.reset();
    }
    rows_.append(std::move(open_).take());
    rows_.prepend(std::move(prefix));
    rows_.append(std::move(suffix));
    return std::move(rows_);
}

}  // namespace tessary
