// qarmsg61c.hpp: a C++17 layer over the C interface, header-only. It reaches
// the library through qarmsg61c.h alone, so a host of any C++17 compiler
// (MSVC's beside a MinGW build, another standard library) uses it with
// libqarmsg61c and nothing else.
//
// - Record and Text own what the library made and free it as the library
//   asks; both are move-only. Texts go in as std::string_view and come out
//   as views of what the library owns.
// - A call that can fail gives a Result: its value, or its failure's code
//   with the trace that explains it. A failed Result's value is empty (a null
//   Record, an empty view), never undefined.
// - Its only exception of its own is std::bad_alloc, from its own
//   allocations: a failure's copy of its trace and a sink's copy of its
//   callable. A sink's callable must not throw: it is called from a noexcept
//   function, so an exception ends the program rather than cross the
//   library's C frames.
#ifndef QARMSG61C_HPP
#define QARMSG61C_HPP

// Stopped here rather than deep inside: MSVC gives __cplusplus as 199711L
// unless /Zc:__cplusplus, so its _MSVC_LANG is the one to read.
#if defined(_MSVC_LANG)
#if _MSVC_LANG < 201703L
#error "qarmsg61c.hpp needs C++17 (MSVC: /std:c++17); C++14 hosts use qarmsg61c.h"
#endif
#elif !defined(__cplusplus) || __cplusplus < 201703L
#error "qarmsg61c.hpp needs C++17; C and C++14 hosts use qarmsg61c.h"
#endif

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "qarmsg61c.h"

namespace qarmsg61 {

// the payload fields, numbered as the C interface numbers them
enum class Field : int {
    none = QARMSG_FIELD_NONE,
#define QARMSG_FIELD_WORD(ID, word) word = QARMSG_FIELD_##ID,
#include "QarMsgKinds.def"
};

template <class T = void> class Result;

// How a call went: QARMSG_OK, or the code of its failure with its trace.
template <> class [[nodiscard]] Result<void> {
public:
    Result() noexcept = default;
    Result(int code, std::string trace) noexcept : code_(code), trace_(std::move(trace)) {}

    bool ok() const noexcept { return code_ == QARMSG_OK; }
    explicit operator bool() const noexcept { return ok(); }
    // QARMSG_OK or a failure's code: QARMSG_REFUSED, QARMSG_EINVAL,
    // QARMSG_ENOMEM, and for a stream QARMSG_INCOMPLETE or QARMSG_TOOLONG
    int code() const noexcept { return code_; }
    // Every trace of a failed build, parse or read, or of a refused stream
    // message's reading, in order, each with its closing newline, within
    // QARMSG_LAST_TRACE_MAX as the last trace is; empty for every other call,
    // and while traces are not kept.
    const std::string& trace() const noexcept { return trace_; }

private:
    int code_ = QARMSG_OK;
    std::string trace_;
};

// A call's value, or the failure that gave none.
template <class T> class [[nodiscard]] Result : public Result<void> {
    static_assert(std::is_nothrow_default_constructible_v<T> &&
                      std::is_nothrow_move_constructible_v<T>,
                  "a result's value is empty after a failure and moves without throwing");

public:
    Result(T value) noexcept : value_(std::move(value)) {}
    Result(Result<void> failure) noexcept : Result<void>(std::move(failure)) {}

    T& value() & noexcept { return value_; }
    const T& value() const& noexcept { return value_; }
    T&& value() && noexcept { return std::move(value_); }
    T& operator*() & noexcept { return value_; }
    const T& operator*() const& noexcept { return value_; }
    T* operator->() noexcept { return &value_; }
    const T* operator->() const noexcept { return &value_; }

private:
    T value_{};
};

namespace detail {

// The failure of a call that leaves the last trace alone: what the last trace
// holds is not this call's.
inline Result<void> failed(int code) noexcept {
    return Result<void>(code, std::string());
}

// The failure of a build, parse or read: its traces say why. Such a call
// refused as invalid never started, so its trace is not its own either.
inline Result<void> failedTraced(int code) {
    const char* text = nullptr;
    std::size_t size = 0;
    if (code == QARMSG_EINVAL || qarmsg_last_trace(&text, &size) != QARMSG_OK)
        return failed(code);
    return Result<void>(code, std::string(text, size));
}

inline Result<void> status(int code) noexcept {
    return code == QARMSG_OK ? Result<void>() : failed(code);
}

} // namespace detail

inline unsigned abi_version() noexcept {
    return qarmsg_abi_version();
}

// the package version, such as "1.1.0"
inline std::string_view version() noexcept {
    return qarmsg_version();
}

// A kind: its type code, its tag ("bcst") and its name in the traces
// ("Broadcast").
struct Kind {
    int code = 0;
    std::string_view tag;
    std::string_view name;
};

inline std::size_t kind_count() noexcept {
    return qarmsg_kind_count();
}

// the kinds in code order
inline Result<Kind> kind_at(std::size_t i) {
    const char* tag = nullptr;
    const char* name = nullptr;
    int code = 0;
    const int rc = qarmsg_kind_at(i, &code, &tag, &name);
    if (rc != QARMSG_OK)
        return detail::failed(rc);
    return Kind{code, tag, name};
}

// the kind with that type code; QARMSG_EINVAL for none
inline Result<Kind> find_kind(int code) {
    for (std::size_t i = 0; i < kind_count(); ++i) {
        Result<Kind> kind = kind_at(i);
        if (kind && kind->code == code)
            return kind;
    }
    return detail::failed(QARMSG_EINVAL);
}

// the fields of the kind with that code, in the order its text holds them
inline std::size_t kind_field_count(int code) noexcept {
    return qarmsg_kind_field_count(code);
}

inline Result<Field> kind_field(int code, std::size_t i) {
    int field = 0;
    const int rc = qarmsg_kind_field(code, i, &field);
    if (rc != QARMSG_OK)
        return detail::failed(rc);
    return static_cast<Field>(field);
}

// "data", "targets", ...; empty for no field
inline std::string_view field_name(Field field) noexcept {
    const char* name = qarmsg_field_name(static_cast<int>(field));
    return name == nullptr ? std::string_view() : std::string_view(name);
}

// A record that the library made, freed with it; empty after a move.
class Record {
public:
    Record() noexcept = default;
    // takes over a record of the C interface
    explicit Record(qarmsg_record* owned) noexcept : rec_(owned) {}
    Record(Record&& other) noexcept : rec_(other.release()) {}
    Record& operator=(Record&& other) noexcept {
        reset(other.release());
        return *this;
    }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record() { qarmsg_record_free(rec_); }

    // a new record of the kind with that code, its fields empty
    static Result<Record> make(int code) {
        qarmsg_record* rec = nullptr;
        const int rc = qarmsg_record_new(code, &rec);
        if (rc != QARMSG_OK)
            return detail::failed(rc);
        return Record(rec);
    }

    explicit operator bool() const noexcept { return rec_ != nullptr; }
    // the type code, 0 for an empty Record
    int code() const noexcept { return qarmsg_record_code(rec_); }

    // replaces a text field
    Result<void> set(Field field, std::string_view text) noexcept {
        return detail::status(
            qarmsg_record_set(rec_, static_cast<int>(field), text.data(), text.size()));
    }
    // adds an item to the end of a list field
    Result<void> append(Field field, std::string_view item) noexcept {
        return detail::status(
            qarmsg_record_append(rec_, static_cast<int>(field), item.data(), item.size()));
    }
    // the items of a list field, 1 for a text field, 0 for a field the kind lacks
    std::size_t count(Field field) const noexcept {
        return qarmsg_record_count(rec_, static_cast<int>(field));
    }
    // item i of a field (0 for a text field), lent until the record is
    // changed or freed
    Result<std::string_view> get(Field field, std::size_t i = 0) const noexcept {
        const char* data = nullptr;
        std::size_t size = 0;
        const int rc = qarmsg_record_get(rec_, static_cast<int>(field), i, &data, &size);
        if (rc != QARMSG_OK)
            return detail::failed(rc);
        return std::string_view(data, size);
    }

    qarmsg_record* handle() const noexcept { return rec_; }
    // gives the record up to the caller, who frees it with qarmsg_record_free
    qarmsg_record* release() noexcept { return std::exchange(rec_, nullptr); }
    void reset(qarmsg_record* owned = nullptr) noexcept {
        qarmsg_record_free(std::exchange(rec_, owned));
    }

private:
    qarmsg_record* rec_ = nullptr;
};

// A text that the library made, freed with it; data()[size()] is a NUL.
// Empty after a move.
class Text {
public:
    Text() noexcept = default;
    Text(Text&& other) noexcept : text_(std::exchange(other.text_, qarmsg_text{nullptr, 0})) {}
    Text& operator=(Text&& other) noexcept {
        qarmsg_text old = std::exchange(text_, std::exchange(other.text_, qarmsg_text{nullptr, 0}));
        qarmsg_text_free(&old);
        return *this;
    }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    ~Text() { qarmsg_text_free(&text_); }

    const char* data() const noexcept { return text_.data != nullptr ? text_.data : ""; }
    std::size_t size() const noexcept { return text_.size; }
    bool empty() const noexcept { return text_.size == 0; }
    std::string_view view() const noexcept { return std::string_view(data(), size()); }
    operator std::string_view() const noexcept { return view(); }

private:
    friend Result<Text> build(const Record& record);

    qarmsg_text text_{nullptr, 0};
};

// the text of a record, as the builder writes it
inline Result<Text> build(const Record& record) {
    Text text;
    const int rc = qarmsg_build(record.handle(), &text.text_);
    if (rc != QARMSG_OK)
        return detail::failedTraced(rc);
    return text;
}

namespace detail {

// what qarmsg_parse or qarmsg_read makes of the text
inline Result<Record> recordFrom(int(QARMSG_CALL* call)(const char*, size_t, qarmsg_record**),
                                 std::string_view text) {
    qarmsg_record* rec = nullptr;
    const int rc = call(text.data(), text.size(), &rec);
    if (rc != QARMSG_OK)
        return failedTraced(rc);
    return Record(rec);
}

} // namespace detail

// The lenient parse of qarmsg_parse, of the kinds it reads, reading the text
// as NUL-terminated; QARMSG_REFUSED when it gives no record.
inline Result<Record> parse(std::string_view text) {
    return detail::recordFrom(&qarmsg_parse, text);
}

// The strict reading of any kind, in counted bytes.
inline Result<Record> read(std::string_view text) {
    return detail::recordFrom(&qarmsg_read, text);
}

// The first message of a stream's bytes: everything up to and including its
// first "</msg>"; empty while the bytes hold none.
inline std::string_view next_message(std::string_view stream) noexcept {
    std::size_t length = 0;
    if (qarmsg_next_message(stream.data(), stream.size(), &length) != QARMSG_OK)
        return std::string_view();
    return std::string_view(stream.data(), length);
}

// A stream's reader: bytes fed as they arrive, each message's record given
// as soon as it is whole (see qarmsg_stream_new). Move-only; empty after a
// move, and then every call fails with QARMSG_EINVAL.
class Stream {
public:
    enum class Mode : int { read = QARMSG_STREAM_READ, parse = QARMSG_STREAM_PARSE };
    // where the message given last stood: its number from 1, its offset from 0
    struct Position {
        std::size_t number = 0;
        std::size_t offset = 0;
    };

    Stream() noexcept = default;
    Stream(Stream&& other) noexcept : s_(std::exchange(other.s_, nullptr)) {}
    Stream& operator=(Stream&& other) noexcept {
        qarmsg_stream_free(std::exchange(s_, std::exchange(other.s_, nullptr)));
        return *this;
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { qarmsg_stream_free(s_); }

    // max_message bounds one message's bytes, 0 for no bound
    static Result<Stream> open(Mode mode, std::size_t max_message = 0) noexcept {
        Stream stream;
        const int rc = qarmsg_stream_new(static_cast<int>(mode), max_message, &stream.s_);
        if (rc != QARMSG_OK)
            return detail::failed(rc);
        return stream;
    }

    explicit operator bool() const noexcept { return s_ != nullptr; }

    Result<void> feed(std::string_view bytes) noexcept {
        return detail::status(qarmsg_stream_feed(s_, bytes.data(), bytes.size()));
    }

    // The next message's record; QARMSG_REFUSED with every trace of its
    // reading, QARMSG_TOOLONG, or QARMSG_INCOMPLETE while none is whole.
    Result<Record> next() {
        qarmsg_record* rec = nullptr;
        const int rc = qarmsg_stream_next(s_, &rec);
        if (rc == QARMSG_REFUSED)
            return Result<void>(rc, std::string(trace()));
        if (rc != QARMSG_OK)
            return detail::failed(rc);
        return Record(rec);
    }

    Position position() const noexcept {
        Position at;
        qarmsg_stream_position(s_, &at.number, &at.offset);
        return at;
    }

    // every trace of the reading of the message given last, while kept
    std::string_view trace() const noexcept {
        const char* text = nullptr;
        std::size_t size = 0;
        if (qarmsg_stream_trace(s_, &text, &size) != QARMSG_OK)
            return std::string_view();
        return std::string_view(text, size);
    }

    // Once next() gave QARMSG_INCOMPLETE: ok when the stream may end here,
    // QARMSG_INCOMPLETE when it would end inside a message.
    Result<void> end() const noexcept {
        std::size_t pending = 0;
        return detail::status(qarmsg_stream_end(s_, &pending));
    }

    qarmsg_stream* handle() const noexcept { return s_; }

private:
    qarmsg_stream* s_ = nullptr;
};

// Every trace of the calling thread's last build, parse or read, as
// qarmsg_last_trace gives it: valid until the thread's next build, parse or
// read.
inline std::string_view last_trace() noexcept {
    const char* text = nullptr;
    std::size_t size = 0;
    if (qarmsg_last_trace(&text, &size) != QARMSG_OK)
        return std::string_view();
    return std::string_view(text, size);
}

// QARMSG_ENOMEM keeps keeping as it was.
inline Result<void> keep_last_trace(bool on) noexcept {
    return detail::status(qarmsg_keep_last_trace(on ? 1 : 0));
}

// short words for a result, such as "refused"
inline std::string_view result_text(int result) noexcept {
    return qarmsg_result_text(result);
}

inline void set_dumping(bool on) noexcept {
    qarmsg_set_dumping(on ? 1 : 0);
}

namespace detail {

template <class Fn> void QARMSG_CALL traceThrough(void* user, const char* text) noexcept {
    (*static_cast<const Fn*>(user))(std::string_view(text));
}

template <class Fn>
void QARMSG_CALL dumpThrough(void* user, const char* file, int line, const char* text) noexcept {
    (*static_cast<const Fn*>(user))(std::string_view(file), line, std::string_view(text));
}

template <class Fn> void QARMSG_CALL destroy(void* user) noexcept {
    delete static_cast<Fn*>(user);
}

// Hands a copy of the callable to set(user, release), after which the
// library owns it; the copy is freed here when the old sink stays.
template <class Fn, class F, class Set> Result<void> setSink(F&& fn, Set set) {
    Fn* held = new Fn(std::forward<F>(fn));
    const int rc = set(static_cast<void*>(held), &destroy<Fn>);
    if (rc != QARMSG_OK)
        delete held;
    return status(rc);
}

} // namespace detail

// Sets the sink that receives every trace: fn(std::string_view text), called
// as const from any thread at once. The library keeps a copy of fn and
// destroys it once, after its last call, when the sink is replaced or
// removed. QARMSG_ENOMEM keeps the old sink.
template <class F> Result<void> set_trace_sink(F&& fn) {
    using Fn = std::decay_t<F>;
    static_assert(std::is_invocable_v<const Fn&, std::string_view>,
                  "a trace sink is called with the trace's text");
    return detail::setSink<Fn>(std::forward<F>(fn), [](void* user, qarmsg_release_fn release) {
        return qarmsg_set_trace_sink(&detail::traceThrough<Fn>, user, release);
    });
}

// Sets the dump sink: fn(std::string_view file, int line, std::string_view
// text), as set_trace_sink does.
template <class F> Result<void> set_dump_sink(F&& fn) {
    using Fn = std::decay_t<F>;
    static_assert(std::is_invocable_v<const Fn&, std::string_view, int, std::string_view>,
                  "a dump sink is called with the file, the line and the trace's text");
    return detail::setSink<Fn>(std::forward<F>(fn), [](void* user, qarmsg_release_fn release) {
        return qarmsg_set_dump_sink(&detail::dumpThrough<Fn>, user, release);
    });
}

// Removing a sink may need memory too: QARMSG_ENOMEM keeps it.
inline Result<void> remove_trace_sink() noexcept {
    return detail::status(qarmsg_set_trace_sink(nullptr, nullptr, nullptr));
}

inline Result<void> remove_dump_sink() noexcept {
    return detail::status(qarmsg_set_dump_sink(nullptr, nullptr, nullptr));
}

} // namespace qarmsg61

#endif
