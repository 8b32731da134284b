#include "redis/pipeline.h"

#include <gtest/gtest.h>

namespace redis {
namespace {

using Commands = std::vector<std::vector<std::string>>;

// The commands of an encoded batch, read back as arrays of bulk strings.
Commands decodeBatch(std::string_view batch) {
  RespReader reader;
  reader.feed(batch);
  Commands out;
  Reply command;
  while (reader.next(command) == RespReader::Status::reply) {
    std::vector<std::string> args;
    for (auto& arg : command.elements) args.push_back(arg.str);
    out.push_back(std::move(args));
  }
  EXPECT_EQ(reader.buffered(), 0u);
  return out;
}

Commands numbered(int count) {
  Commands out;
  for (int i = 0; i < count; ++i) out.push_back({"set", "k" + std::to_string(i % 3), std::to_string(i)});
  return out;
}

// Replies of many kinds for seven commands, in one stream: a RESP3 push (out of band) and an
// attribute (metadata of the next reply) are not replies of their own.
constexpr std::string_view kReplies =
    "+OK\r\n"
    "-WRONGTYPE Operation against a key holding the wrong kind of value\r\n"
    ">3\r\n$10\r\ninvalidate\r\n*1\r\n$1\r\nk\r\n$0\r\n\r\n"
    "$-1\r\n"
    "*2\r\n$3\r\na\r\n\r\n*1\r\n:7\r\n"
    "|1\r\n+ttl\r\n:3\r\n%1\r\n+key\r\n$5\r\nvalue\r\n"
    "-ERR unknown command 'nosuch'\r\n"
    ":42\r\n";

void expectMatched(const std::vector<Result<Reply>>& results) {
  ASSERT_EQ(results.size(), 8u);
  EXPECT_EQ(results[0]->str, "OK");
  EXPECT_EQ(results[1].error().message.rfind("WRONGTYPE ", 0), 0u);
  EXPECT_TRUE(results[2]->isNull());
  ASSERT_EQ(results[3]->elements.size(), 2u);
  EXPECT_EQ(results[3]->elements[0].str, "a\r\n");
  EXPECT_EQ(results[3]->elements[1].elements[0].integer, 7);
  EXPECT_EQ(results[4]->type, Reply::Type::map);
  EXPECT_EQ(results[4]->elements[1].str, "value");
  EXPECT_EQ(results[5].error().message, "redis: empty command");  // never sent, no reply expected
  EXPECT_EQ(results[6].error().message, "ERR unknown command 'nosuch'");
  EXPECT_TRUE(results[1].error().refused() && results[6].error().refused());
  EXPECT_EQ(results[5].error().kind, FailureKind::invalid);
  EXPECT_EQ(results[7]->integer, 42);
}

Commands eightWithAnEmptyOne() {
  Commands commands = numbered(8);
  commands[5].clear();
  return commands;
}

TEST(Pipeline, RepliesSplitAtEveryOffsetMatchTheirCommands) {
  Commands commands = eightWithAnEmptyOne();
  for (size_t split = 0; split <= kReplies.size(); ++split) {
    SCOPED_TRACE(split);
    Pipeline pipeline(commands);
    RespReader reader;
    EXPECT_EQ(decodeBatch(pipeline.nextBatch()).size(), 7u);
    EXPECT_EQ(pipeline.inFlight(), 7u);
    reader.feed(kReplies.substr(0, split));
    ASSERT_TRUE(pipeline.receive(reader).ok());
    reader.feed(kReplies.substr(split));
    ASSERT_TRUE(pipeline.receive(reader).ok());
    ASSERT_TRUE(pipeline.finished());
    expectMatched(pipeline.finish(Failure{FailureKind::eof, "unused"}));
  }
}

// Byte by byte, with batches of three: replies of the next batch that arrive early stay in the
// reader until their batch is in flight.
TEST(Pipeline, RepliesByteByByteAcrossSmallBatches) {
  Commands commands = eightWithAnEmptyOne();
  Pipeline pipeline(commands, BatchLimits{.maxCommands = 3});
  RespReader reader;
  std::vector<size_t> batches;
  size_t fed = 0;
  while (!pipeline.finished()) {
    batches.push_back(decodeBatch(pipeline.nextBatch()).size());
    while (pipeline.inFlight() > 0) {
      ASSERT_LT(fed, kReplies.size());
      reader.feed(kReplies.substr(fed++, 1));
      ASSERT_TRUE(pipeline.receive(reader).ok());
    }
  }
  EXPECT_EQ(batches, (std::vector<size_t>{3, 3, 1}));
  EXPECT_EQ(fed, kReplies.size());
  expectMatched(pipeline.finish(Failure{FailureKind::eof, "unused"}));
}

TEST(Pipeline, ProtocolFaultIsAFailure) {
  Commands commands = numbered(2);
  Pipeline pipeline(commands);
  RespReader reader;
  (void)pipeline.nextBatch();
  reader.feed("+OK\r\n?bad\r\n");
  auto matched = pipeline.receive(reader);
  ASSERT_FALSE(matched.ok());
  EXPECT_EQ(matched.error().kind, FailureKind::protocol);
  EXPECT_EQ(pipeline.inFlight(), 1u);
}

TEST(Pipeline, BatchesAreBoundedInCountAndBytes) {
  Commands commands = numbered(10);
  commands[4] = {"set", "big", std::string(5000, 'x')};
  Pipeline pipeline(commands, BatchLimits{.maxCommands = 4, .maxBytes = 100});
  std::vector<Commands> batches;
  RespReader reader;
  while (!pipeline.finished()) {
    batches.push_back(decodeBatch(pipeline.nextBatch()));
    for (size_t i = pipeline.inFlight(); i > 0; --i) reader.feed("+OK\r\n");
    ASSERT_TRUE(pipeline.receive(reader).ok());
  }
  // About 30 bytes a command: three fit below 100 bytes; the large one goes alone.
  std::vector<size_t> sizes;
  Commands sent;
  for (const auto& batch : batches) {
    sizes.push_back(batch.size());
    sent.insert(sent.end(), batch.begin(), batch.end());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{4, 1, 4, 1}));
  EXPECT_EQ(sent, commands);
}

// After a fault the commands without a reply are sent again from the oldest, in order; the oldest
// counts the most failed attempts, and what is left unanswered gets the final error.
TEST(Pipeline, FaultResendsEveryCommandWithoutAReplyInOrder) {
  Commands commands = numbered(6);
  Pipeline pipeline(commands, BatchLimits{.maxCommands = 4});
  RespReader reader;
  EXPECT_EQ(decodeBatch(pipeline.nextBatch()), Commands(commands.begin(), commands.begin() + 4));
  reader.feed("+OK\r\n+OK\r\n+O");
  ASSERT_TRUE(pipeline.receive(reader).ok());
  EXPECT_EQ(pipeline.fault(), 1);
  EXPECT_EQ(pipeline.inFlight(), 0u);

  RespReader fresh;  // a new connection
  EXPECT_EQ(decodeBatch(pipeline.nextBatch()), Commands(commands.begin() + 2, commands.end()));
  fresh.feed("+OK\r\n");
  ASSERT_TRUE(pipeline.receive(fresh).ok());
  EXPECT_EQ(pipeline.fault(), 2);  // the fourth command failed twice, the fifth and sixth once
  EXPECT_EQ(pipeline.fault(), 3);  // a failed connection attempt counts for the next to send

  auto results = pipeline.finish(Failure{FailureKind::eof, "EOF"});
  ASSERT_EQ(results.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    if (i < 3) {
      EXPECT_TRUE(results[i].ok());
    } else {
      ASSERT_FALSE(results[i].ok());
      EXPECT_EQ(results[i].error().message, "EOF");
    }
  }
}

}  // namespace
}  // namespace redis

namespace redis {
namespace {

// Each reply is read within its own command's bound: a status may not be a list, a GET value not
// an array, and a reply refused fails the run while those before it keep their results.
TEST(Pipeline, EachReplyWithinItsCommandsBound) {
  const Commands commands = {{"set", "k", "v"}, {"get", "k"}, {"get", "k"}, {"ping"}};
  struct Case {
    std::string replies;
    size_t answered;  // replies matched before the failure, if any
    std::string failure;
  };
  const Case cases[] = {
      {"+OK\r\n$1\r\nv\r\n$-1\r\n+PONG\r\n", 4, ""},
      {"+OK\r\n*2\r\n_\r\n_\r\n", 1, "redis: reply refused: a GET value of more than 1 values"},
      {"+OK\r\n$3\r\nabc\r\n$4\r\nabcd\r\n", 2, "redis: reply refused: a GET value of more than"},
      {"*20\r\n", 0, "redis: reply refused: a status reply of more than 16 values"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replies);
    Pipeline pipeline(commands, {}, 3);  // values of at most 3 bytes
    RespReader reader;
    pipeline.nextBatch();
    reader.feed(c.replies);
    auto received = pipeline.receive(reader);
    EXPECT_EQ(pipeline.inFlight(), commands.size() - c.answered);
    if (c.failure.empty()) {
      ASSERT_TRUE(received.ok());
      EXPECT_TRUE(pipeline.finished());
      continue;
    }
    ASSERT_FALSE(received.ok());
    EXPECT_EQ(received.error().kind, FailureKind::protocol);
    EXPECT_TRUE(received.error().message.starts_with(c.failure)) << received.error().message;
    EXPECT_TRUE(reader.refused());
  }
}

}  // namespace
}  // namespace redis
