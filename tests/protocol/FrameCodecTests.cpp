// Vocabulary, frame codec and the frame reader and writer on file handles.

#include <gtest/gtest.h>


#include <fcntl.h>

#include "TestSupport.hpp"

using protocol::test::bytes;
using protocol::test::text;

namespace {

// Builds the four-byte length that precedes a body, highest byte first, without using the codec
// under test. It accepts any length, so the tests can also announce wrong ones.
std::string prefix(std::uint32_t length)
{
    // Each cast keeps the low eight bits of the shifted value: 16385 is 0x4001 and gives 00 00 40
    // 01. The braces build the string from a list of four characters, so zero bytes count as
    // content and do not end it.
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length)};
}

// The length is taken from the body, so this makes frames whose prefix is right. Cases with a
// wrong length join prefix() and a body by hand.
std::string framed(std::string_view body) { return prefix(static_cast<std::uint32_t>(body.size())) + std::string(body); }

// A JSON object whose compact text is exactly `size` bytes: {"s":"xxx…"}.
std::string objectOfSize(std::size_t size) { return "{\"s\":\"" + std::string(size - 8, 'x') + "\"}"; }

// A pipe pre-filled with `content` and closed at the writing end.
class Input {
public:
    // Everything is written before anything reads, so the content has to fit in the pipe's buffer,
    // 64 KiB by default on Linux, or the write would block for good. The largest input here is 4 +
    // 16385 = 16389 bytes. Closing the writing end lets a reader see the end of input after the
    // last byte.
    explicit Input(const std::string& content)
    {
        if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        protocol::test::writeAll(fds_[1], content);
        ::close(fds_[1]);
    }
    // Input closes the reading end, so it has to outlive a handle made from it. The tests declare
    // the handle after the Input, and it is therefore destroyed first.
    ~Input() { ::close(fds_[0]); }
    // A copy would hold the same descriptor number and close it a second time.
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    sys::FileHandle handle() const { return sys::FileHandle(fds_[0]); }
    // Drains the pipe, so call it once, after the operation under test: it shows which bytes that
    // operation left unread.
    std::string rest() const { return protocol::test::readToEnd(fds_[0]); }

private:
    int fds_[2];
};

// Puts the possible endings of a codec call, whether returned or thrown, into one value that a
// table can list. readerError means that the JSON parser itself refused the body.
enum class Result { message, nothing, invalidFrame, io, readerError };

// Used only to make failure messages readable, as GoogleTest would otherwise print the enumerator
// as a number.
const char* name(Result result)
{
    switch (result) {
    case Result::message: return "message";
    case Result::nothing: return "nothing";
    case Result::invalidFrame: return "invalidFrame";
    case Result::io: return "io";
    case Result::readerError: return "readerError";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so compilers can
    // warn when a new enumerator is not handled.
    return "?";
}

struct Outcome {
    Result result;
    Message message;
};

// Runs an operation that returns an optional message and sorts its ending into a Result. An
// exception of another type, such as std::system_error, is not caught here and fails the test, so
// an unexpected kind of error cannot pass as an expected one.
template <class Operation>
Outcome outcomeOf(Operation operation)
{
    try {
        std::optional<Message> message = operation();
        if (!message) return {Result::nothing, {}};
        return {Result::message, *message};
    } catch (const ProtocolFailure& failure) {
        // A protocol failure other than invalidFrame counts as io.
        return {failure == ProtocolFailure::invalidFrame ? Result::invalidFrame : Result::io, {}};
    } catch (const nlohmann::json::parse_error&) {
        return {Result::readerError, {}};
    }
}

} // namespace

// Vocabulary

TEST(Vocabulary, OnlyExactOutcomeWordsAreOutcomes)
{
    using protocol::Outcome;
    // The local using declaration makes Outcome mean the protocol's enumeration in this test,
    // hiding the struct of the same name above. The word ending in a zero byte is given with its
    // length, 10, because a view made from the literal alone would stop after "delivered".
    const struct {
        std::string_view word;
        std::optional<Outcome> outcome;
    } cases[] = {
        {"delivered", Outcome::delivered}, {"unavailable", Outcome::unavailable}, {"failed", Outcome::failed},
        {"Delivered", std::nullopt},       {"delivered ", std::nullopt},          {" failed", std::nullopt},
        {"UNAVAILABLE", std::nullopt},     {"", std::nullopt},                    {"ok", std::nullopt},
        {std::string_view("delivered\0", 10), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.word));
        EXPECT_EQ(protocol::parseOutcome(c.word), c.outcome);
        const Message asStatus{{"version", 1}, {"status", std::string(c.word)}};
        // The same word inside a status message must give the same answer as parsing it alone, for
        // accepted and refused words alike.
        EXPECT_EQ(CorvalaneProtocol::statusOutcome(asStatus), c.outcome);
        // A refused word has no outcome to turn back into a word or a reply, so the rest applies
        // to the accepted three.
        if (!c.outcome) continue;
        EXPECT_EQ(protocol::toWord(*c.outcome), c.word);
        const Message status = CorvalaneProtocol::statusResponse(*c.outcome);
        ASSERT_TRUE(status.is_object());
        EXPECT_EQ(status.size(), 2u);
        ASSERT_TRUE(status.contains("version"));
        // Needed beside the comparison with 1, which 1.0 would satisfy too: replies are written
        // with an integer, though 1.0 is accepted on reading.
        EXPECT_TRUE(status["version"].is_number_integer());
        EXPECT_EQ(status["version"], 1);
        EXPECT_EQ(status["status"], std::string(c.word));
    }
}

TEST(Vocabulary, StatusRepliesOfAnotherShapeHaveNoOutcome)
{
    // Each reply departs from the good form in one respect, such as a missing, surplus or renamed
    // key, a wrong type or an array in place of the object.
    const char* replies[] = {
        R"({"status":"delivered"})",
        R"({"version":1})",
        R"({"version":"1","status":"delivered"})",
        R"({"version":2,"status":"delivered"})",
        R"({"version":1,"status":["delivered"]})",
        R"({"version":1,"status":"delivered","extra":1})",
        R"({"version":1,"outcome":"delivered"})",
        R"(["version",1,"status","delivered"])",
    };
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        EXPECT_FALSE(CorvalaneProtocol::statusOutcome(Message::parse(reply)));
    }
    // Key order does not matter, and a version of 1.0 counts as 1 here as well.
    EXPECT_EQ(CorvalaneProtocol::statusOutcome(Message::parse(R"({"status":"failed","version":1.0})")),
              protocol::Outcome::failed);
}

TEST(Vocabulary, VersionIsExactlyTheNumberOne)
{
    // 4294967297 is 2^32 + 1 and 18446744073709551617 is 2^64 + 1: cut to 32 or 64 bits, both
    // would become 1. True would also become 1 if converted to a number, so the type has to be
    // looked at before the value.
    const struct {
        const char* json;
        bool accepted;
    } cases[] = {
        {"1", true},      {"1.0", true},    {"1e0", true},         {"10e-1", true},  {"0.1e1", true},
        {"true", false},  {"\"1\"", false}, {"2", false},          {"1.5", false},   {"0", false},
        {"-1", false},    {"null", false},  {"[1]", false},        {"{}", false},    {"1.0000000001", false},
        {"0.9999999", false}, {"4294967297", false}, {"18446744073709551617", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(CorvalaneProtocol::isVersion(nlohmann::json::parse(c.json)), c.accepted);
    }
    // The parser stores a non-negative integer as unsigned, while a message built in code may hold
    // a signed one. The table above reaches only the first for the number 1, so both are tried
    // here directly.
    EXPECT_TRUE(CorvalaneProtocol::isVersion(nlohmann::json(std::uint64_t{1})));
    EXPECT_TRUE(CorvalaneProtocol::isVersion(nlohmann::json(std::int64_t{1})));
    EXPECT_FALSE(CorvalaneProtocol::isVersion(nlohmann::json(true)));
}

// Encoding

TEST(FrameEncoding, WorkedExamples)
{
    const Bytes delivered = CorvalaneProtocol::frame(CorvalaneProtocol::statusResponse(protocol::Outcome::delivered));
    // The body {"version":1,"status":"delivered"} has 34 bytes, which is 0x22. "failed" is three
    // letters shorter, hence 31 bytes and 0x1F below.
    ASSERT_EQ(delivered.size(), 4u + 34u);
    EXPECT_EQ(text(delivered).substr(0, 4), prefix(0x22));
    const std::string body = text(delivered).substr(4);
    // Either key order is correct JSON, so the test does not depend on how the message type orders
    // its keys.
    EXPECT_TRUE(body == R"({"version":1,"status":"delivered"})" || body == R"({"status":"delivered","version":1})") << body;

    const Bytes failed = CorvalaneProtocol::frame(CorvalaneProtocol::statusResponse(protocol::Outcome::failed));
    ASSERT_EQ(failed.size(), 4u + 31u);
    EXPECT_EQ(text(failed).substr(0, 4), prefix(0x1F));

    // The shortest frame: length 2, then the two braces.
    EXPECT_EQ(CorvalaneProtocol::frame(Message::object()), (Bytes{0x00, 0x00, 0x00, 0x02, 0x7B, 0x7D}));
}

TEST(FrameEncoding, BodyLimitIsInclusive)
{
    // The text around the x's takes 8 bytes, so 16376 of them make a body of 16384. objectOfSize
    // must not be given less than 8, since the unsigned subtraction would wrap round.
    const Message largest = Message::parse(objectOfSize(16384));
    const Bytes frame = CorvalaneProtocol::frame(largest);
    ASSERT_EQ(frame.size(), 16388u);
    EXPECT_EQ(text(frame).substr(0, 4), prefix(0x4000));
    EXPECT_EQ(CorvalaneProtocol::decodeFrame(frame), largest);

    EXPECT_THROW(
        {
            try {
                // One byte over the limit. The handler checks which failure it is and throws it
                // on, because EXPECT_THROW sees only the type.
                CorvalaneProtocol::frame(Message::parse(objectOfSize(16385)));
            } catch (const ProtocolFailure& failure) {
                EXPECT_EQ(failure, ProtocolFailure::invalidFrame);
                throw;
            }
        },
        ProtocolFailure);
}

TEST(FrameEncoding, RoundTripsMessagesOfStringsAndIntegers)
{
    // Strings with a zero byte or other control characters are built with an explicit length,
    // because a C string would end at the first zero byte. The integers go to both ends of the
    // signed 64-bit range, where a detour through floating point would lose digits.
    const Message cases[] = {
        Message::object(),
        {{"version", 1}, {"operation", "notify"}},
        {{"empty", ""}, {"zero", 0}, {"negative", -42}},
        {{"min", INT64_MIN}, {"max", INT64_MAX}},
        {{"quote", "\"\\/"}, {"controls", std::string("\x01\t\n\r\x1f", 5)}, {"nul", std::string("a\0b", 3)}},
        {{"unicode", "caf\u00e9 \u2028 \U0001F44D\u200D \u202E"}, {"key \u00e9", "v"}},
    };
    for (const Message& message : cases) {
        SCOPED_TRACE(message.dump());
        const Bytes frame = CorvalaneProtocol::frame(message);
        const std::string body = text(frame).substr(4);
        // The prefix counts the body in bytes, not characters, which differ in the case with
        // accents and emoji.
        EXPECT_EQ(CorvalaneProtocol::frameLength(std::span<const std::uint8_t, 4>(frame.data(), 4)), body.size());
        // Compact: nothing between tokens outside strings.
        EXPECT_EQ(Message::parse(body).dump(), body);
        EXPECT_EQ(CorvalaneProtocol::decodeFrame(frame), message);
    }
    // The closing brace is part of the search, so 1.0 or 10 would not match.
    EXPECT_NE(text(CorvalaneProtocol::frame({{"version", CorvalaneProtocol::version}})).find("\"version\":1}"),
              std::string::npos);
}

TEST(FrameEncoding, WriterErrorPassesThroughAndNothingIsWritten)
{
    // C3 opens a two-byte sequence, but 28 is not a continuation byte, so the JSON library refuses
    // to write the string.
    const Message unencodable{{"title", std::string("\xC3\x28")}};  // not UTF-8
    EXPECT_THROW(CorvalaneProtocol::frame(unencodable), nlohmann::json::type_error);

    protocol::test::SocketPair pair;
    sys::FileHandle to(pair.first());
    EXPECT_THROW(CorvalaneProtocol::writeFrame(unencodable, to), nlohmann::json::type_error);
    // Both failures have to come before the first byte goes out. A prefix already sent could not
    // be taken back, and the peer would wait for a body.
    EXPECT_THROW(CorvalaneProtocol::writeFrame(Message::parse(objectOfSize(16385)), to), ProtocolFailure);
    // Closing the writing side gives the reader an end of input; otherwise reading to the end
    // would wait for more.
    pair.close(0);
    EXPECT_EQ(protocol::test::readToEnd(pair.second()), "");
}

TEST(FrameEncoding, WriteFailurePassesThroughUnchanged)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // These own the two descriptors, so both are closed however the test ends. The other end stays
    // open during the write, so the error can come only from the direction.
    const sys::UniqueFd readOwner(fds[0]);
    const sys::UniqueFd writeOwner(fds[1]);
    sys::FileHandle readEnd(readOwner);
    try {
        CorvalaneProtocol::writeFrame(Message::object(), readEnd);
        FAIL() << "writing to the read end of a pipe succeeded";
    } catch (const std::system_error& error) {
        // A descriptor that is open only for reading gives EBADF on write. The system's own code
        // must arrive, not a ProtocolFailure.
        EXPECT_EQ(error.code().value(), EBADF);
    }
}

// Decoding

TEST(FrameDecoding, Table)
{
    const std::string status = R"({"version":1,"status":"delivered"})";
    // Two kinds of refusal are kept apart. A wrong length, missing or surplus bytes and an array
    // body are invalidFrame; a body that is no valid JSON, or a bare string, number, null or true,
    // ends in the parser's error. Changing how the parser is called can move cases from one kind
    // to the other.
    const struct {
        const char* name;
        std::string bytes;
        Result result;
    } cases[] = {
        {"empty input", "", Result::invalidFrame},
        {"one byte", std::string(1, '\0'), Result::invalidFrame},
        {"three bytes", std::string(3, '\0'), Result::invalidFrame},
        {"length 0 alone", prefix(0), Result::invalidFrame},
        {"length 0 with a body", prefix(0) + "{}", Result::invalidFrame},
        {"length 16385 with a matching body", prefix(16385) + objectOfSize(16385), Result::invalidFrame},
        {"length 0xFFFFFFFF", "\xFF\xFF\xFF\xFF{}", Result::invalidFrame},
        {"body shorter than announced", prefix(10) + "{}", Result::invalidFrame},
        {"prefix only", prefix(2), Result::invalidFrame},
        {"one trailing byte", framed(status) + "x", Result::invalidFrame},
        {"a second frame after the first", framed("{}") + framed("{}"), Result::invalidFrame},
        {"array body", framed("[1,2]"), Result::invalidFrame},
        {"empty array body", framed("[]"), Result::invalidFrame},
        {"string body", framed("\"x\""), Result::readerError},
        {"number body", framed("1"), Result::readerError},
        {"null body", framed("null"), Result::readerError},
        {"true body", framed("true"), Result::readerError},
        {"truncated object", framed("{\"a\":"), Result::readerError},
        {"object followed by garbage", framed("{}x"), Result::readerError},
        {"ill-formed UTF-8 in a string", framed("{\"a\":\"\xC3\x28\"}"), Result::readerError},
        {"smallest object", framed("{}"), Result::message},
        {"status message", framed(status), Result::message},
        {"white space around tokens", framed(" { \"a\" : 1 } "), Result::message},
        {"largest body", prefix(16384) + objectOfSize(16384), Result::message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is wrapped because outcomeOf expects an optional; in this table, no input
        // counts as nothing, and even an empty one is an invalid frame.
        const Outcome outcome = outcomeOf([&] { return std::optional(CorvalaneProtocol::decodeFrame(bytes(c.bytes))); });
        EXPECT_EQ(outcome.result, c.result) << name(outcome.result);
        // Parses the body independently of the codec, and only for accepted frames, since the
        // refused bodies might not parse.
        if (c.result == Result::message) {
            EXPECT_EQ(outcome.message, Message::parse(c.bytes.substr(4)));
        }
    }
}

TEST(FrameDecoding, LengthIsBigEndian)
{
    // Reading 01 00 00 00 in the wrong byte order would give 1, a valid length, in place of
    // 16777216. 80 00 00 01 has the top bit set and must stay a large unsigned number. The
    // explicit length 4 keeps the zero bytes in the strings.
    const struct {
        std::string prefix;
        std::uint32_t length;
        bool valid;
    } cases[] = {
        {std::string("\x00\x00\x00\x01", 4), 1, true},
        {std::string("\x00\x00\x00\x22", 4), 34, true},
        {std::string("\x00\x00\x40\x00", 4), 16384, true},
        {std::string("\x00\x00\x40\x01", 4), 16385, false},
        {std::string("\x01\x00\x00\x00", 4), 16777216, false},
        {std::string("\x00\x00\x00\x00", 4), 0, false},
        {std::string("\x80\x00\x00\x01", 4), 0x80000001u, false},
    };
    for (const auto& c : cases) {
        const Bytes prefix = bytes(c.prefix);
        // The span only points into the vector, so the vector has to stay alive. Its fixed size of
        // 4 is a precondition that callers must meet.
        const std::uint32_t length = CorvalaneProtocol::frameLength(std::span<const std::uint8_t, 4>(prefix.data(), 4));
        EXPECT_EQ(length, c.length);
        // Decoding the length and judging it are separate steps: frameLength returns 0 or 16385 as
        // they stand, and validFrameLength refuses them.
        EXPECT_EQ(CorvalaneProtocol::validFrameLength(length), c.valid) << length;
    }
}

// Reading from a file handle

TEST(FrameReading, Table)
{
    const std::string second = framed(R"({"b":2})");
    // As long as the announced 16385 bytes, so the body is really there to be read. Finding it
    // untouched shows that the length is refused before any of the body is taken.
    const std::string big = std::string(16385, ' ');
    // Unlike decodeFrame, which takes its input as exactly one frame, readFrame reads from a
    // stream: no bytes at all means a clean end, and bytes after the frame belong to whatever
    // comes next.
    const struct {
        const char* name;
        std::string input;
        Result result;
        std::string rest;  // what must still be unread afterwards
    } cases[] = {
        {"empty input", "", Result::nothing, ""},
        {"one prefix byte", std::string(1, '\0'), Result::invalidFrame, ""},
        {"two prefix bytes", std::string(2, '\0'), Result::invalidFrame, ""},
        {"three prefix bytes", std::string(3, '\0'), Result::invalidFrame, ""},
        {"ends right after the prefix", prefix(10), Result::invalidFrame, ""},
        {"ends inside the body", prefix(10) + "{\"a\":", Result::invalidFrame, ""},
        {"length 0 leaves the rest unread", prefix(0) + second, Result::invalidFrame, second},
        {"length 16385 reads no body", prefix(16385) + big, Result::invalidFrame, big},
        {"largest frame", prefix(16384) + objectOfSize(16384), Result::message, ""},
        {"empty message", framed("{}"), Result::message, ""},
        {"one frame, then another", framed(R"({"a":1})") + second, Result::message, second},
        {"one frame, then stray bytes", framed(R"({"a":1})") + std::string(2, '\0'), Result::message, std::string(2, '\0')},
        {"array body", framed("[1,2]"), Result::invalidFrame, ""},
        {"string body", framed("\"x\""), Result::readerError, ""},
        {"number body", framed("7") + second, Result::readerError, second},
        {"body that is not JSON", framed("{]"), Result::readerError, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Input input(c.input);
        sys::FileHandle handle = input.handle();
        const Outcome outcome = outcomeOf([&] { return CorvalaneProtocol::readFrame(handle); });
        EXPECT_EQ(outcome.result, c.result) << name(outcome.result);
        if (c.result == Result::message) {
            // The input may go on after the first frame, so the expected body is cut out by its
            // announced length.
            const std::size_t length = CorvalaneProtocol::frameLength(
                std::span<const std::uint8_t, 4>(reinterpret_cast<const std::uint8_t*>(c.input.data()), 4));
            EXPECT_EQ(outcome.message, Message::parse(c.input.substr(4, length)));
        }
        // Checked after failures too. A body that was read in full but did not parse is used up,
        // so in the case "7" the next frame is still whole in the pipe, at its start.
        EXPECT_EQ(input.rest(), c.rest);
    }
}

TEST(FrameReading, SuccessiveFramesComeOutInOrder)
{
    Input input(framed(R"({"n":1})") + framed(R"({"n":2})") + framed("{}"));
    sys::FileHandle handle = input.handle();
    EXPECT_EQ(CorvalaneProtocol::readFrame(handle), Message({{"n", 1}}));
    EXPECT_EQ(CorvalaneProtocol::readFrame(handle), Message({{"n", 2}}));
    EXPECT_EQ(CorvalaneProtocol::readFrame(handle), Message::object());
    // The end falls between two frames, so it is reported as nothing and not as a broken frame.
    EXPECT_EQ(CorvalaneProtocol::readFrame(handle), std::nullopt);
}

TEST(FrameReading, ReadErrorPassesThroughUnchanged)
{
    // No open descriptor has the number -1, so the first read fails with EBADF.
    sys::FileHandle closed(-1);
    try {
        (void)CorvalaneProtocol::readFrame(closed);
        FAIL() << "reading a closed descriptor succeeded";
    } catch (const std::system_error& error) {
        // The caller gets the system's error code, which tells a failed read from a malformed
        // frame.
        EXPECT_EQ(error.code().value(), EBADF);
    }
}

TEST(FrameReading, WriterAndReaderAgree)
{
    protocol::test::SocketPair pair;
    sys::FileHandle writer(pair.first());
    sys::FileHandle reader(pair.second());
    const Message messages[] = {CorvalaneProtocol::statusResponse(protocol::Outcome::unavailable), Message::parse(objectOfSize(16384)),
                                {{"title", "\u00e9\U0001F600"}, {"n", -7}}};
    // One thread writes all three messages before it reads the first, so the socket's buffer has
    // to hold them together, a little over 16 KiB. Much larger messages here could block the test
    // for good.
    for (const Message& message : messages) CorvalaneProtocol::writeFrame(message, writer);
    for (const Message& message : messages) EXPECT_EQ(CorvalaneProtocol::readFrame(reader), message);
    // With the writer gone the next read finds the end of the stream; while it was open, the read
    // would wait.
    pair.close(0);
    EXPECT_EQ(CorvalaneProtocol::readFrame(reader), std::nullopt);
}

// The file-handle readExact: a clean end before any byte is "nothing", an end
// after some bytes is a broken frame.
TEST(FrameReading, ReadExactOnFileHandle)
{
    // Asking for 0 bytes gives an empty result, not nothing, and leaves "abc" unread. "ab" with a
    // count of 4 is used up before the failure is reported, so nothing is left over.
    const struct {
        std::string input;
        std::size_t count;
        Result result;
        std::string got;
        std::string rest;
    } cases[] = {
        {"", 4, Result::nothing, "", ""},
        {"ab", 4, Result::invalidFrame, "", ""},
        {"abcd", 4, Result::message, "abcd", ""},
        {"abcdef", 4, Result::message, "abcd", "ef"},
        {"abc", 0, Result::message, "", "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + "/" + std::to_string(c.count));
        Input input(c.input);
        sys::FileHandle handle = input.handle();
        std::optional<Bytes> got;
        // Sorted by hand because outcomeOf expects a message, while readExact returns bytes. The
        // result stays message unless the call returns nothing or throws.
        Result result = Result::message;
        try {
            got = CorvalaneProtocol::readExact(handle, c.count);
            if (!got) result = Result::nothing;
        } catch (const ProtocolFailure& failure) {
            result = failure == ProtocolFailure::invalidFrame ? Result::invalidFrame : Result::io;
        }
        EXPECT_EQ(result, c.result) << name(result);
        // After an early end or a failure there are no bytes to compare, and got is still empty.
        if (got) {
            EXPECT_EQ(text(*got), c.got);
        }
        EXPECT_EQ(input.rest(), c.rest);
    }
}
