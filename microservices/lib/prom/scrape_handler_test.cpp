#include "prom/scrape_handler.h"

#include <zlib.h>

#include <atomic>
#include <map>

#include <gtest/gtest.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/text_format.h>

#include "prom/counter.h"
#include "prom/histogram.h"
#include "prom/metrics.pb.h"
#include "prom/process_collector.h"

namespace prom {
namespace {

namespace pb = io::prometheus::client;

constexpr const char* kProtoPrefix = "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=";

std::string header(const ScrapeHandler::Answer& a, const std::string& name) {
  for (const auto& [n, v] : a.headers) {
    if (n == name) return v;
  }
  return "<absent>";
}

std::string gunzip(const std::string& data) {
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, 15 + 16), Z_OK);  // gzip wrapper only
  std::string out(1 << 20, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(s.avail_in, 0u);
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

std::vector<pb::MetricFamily> readDelimited(const std::string& body) {
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(body.data()), static_cast<int>(body.size()));
  std::vector<pb::MetricFamily> families;
  uint32_t size = 0;
  while (in.ReadVarint32(&size)) {
    auto limit = in.PushLimit(static_cast<int>(size));
    pb::MetricFamily family;
    EXPECT_TRUE(family.ParseFromCodedStream(&in));
    EXPECT_TRUE(in.ConsumedEntireMessage());
    in.PopLimit(limit);
    families.push_back(std::move(family));
  }
  EXPECT_EQ(in.CurrentPosition(), static_cast<int>(body.size()));
  return families;
}

// Splits a protobuf text body into its families: blocks separated by an empty line, or lines.
std::vector<pb::MetricFamily> readText(const std::string& body, const std::string& separator) {
  std::vector<pb::MetricFamily> families;
  size_t at = 0;
  while (at < body.size()) {
    size_t end = body.find(separator, at);
    EXPECT_NE(end, std::string::npos);
    if (end == std::string::npos) break;
    pb::MetricFamily family;
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(body.substr(at, end - at), &family));
    families.push_back(std::move(family));
    at = end + separator.size();
  }
  return families;
}

// A registry shaped like the service's: a counter, a labelled counter, a histogram, the process
// collector and the handler's own metrics.
class ScrapeHandlerTest : public testing::Test {
 protected:
  ScrapeHandlerTest() {
    EXPECT_TRUE(registry.registerCollector(std::make_shared<ProcessCollector>()).ok());
    EXPECT_TRUE(registry.registerCollector(errors).ok());
    EXPECT_TRUE(registry.registerCollector(connections).ok());
    EXPECT_TRUE(registry.registerCollector(latency).ok());
    handler = std::make_unique<ScrapeHandler>(registry);
  }

  std::map<std::string, pb::MetricFamily> scrapeDelimited() {
    auto answer = handler->serve(std::string(kProtoPrefix) + "delimited", std::nullopt);
    std::map<std::string, pb::MetricFamily> byName;
    for (auto& f : readDelimited(answer.body)) byName[f.name()] = std::move(f);
    return byName;
  }

  Registry registry;
  std::shared_ptr<Counter> errors =
      std::make_shared<Counter>(Descriptor{"velquor_connection_errors_total", "Total number of connection errors"});
  std::shared_ptr<CounterVec> connections = std::make_shared<CounterVec>(
      Descriptor{"velquor_connections_total", "Total number of peer connections"}, std::vector<std::string>{"type", "status"});
  std::shared_ptr<Histogram> latency =
      std::make_shared<Histogram>(Descriptor{"velquor_peer_latency_seconds", "Peer latency distribution"}, kDefaultBuckets);
  std::unique_ptr<ScrapeHandler> handler;
};

TEST_F(ScrapeHandlerTest, CountsItsOwnScrapes) {
  auto first = handler->serve(std::nullopt, std::nullopt);
  EXPECT_EQ(first.status, 200);
  EXPECT_NE(first.body.find("# TYPE promhttp_metric_handler_requests_in_flight gauge\n"
                            "promhttp_metric_handler_requests_in_flight 1\n"),
            std::string::npos);
  EXPECT_NE(first.body.find("# HELP promhttp_metric_handler_requests_total Total number of scrapes by HTTP status code.\n"
                            "# TYPE promhttp_metric_handler_requests_total counter\n"
                            "promhttp_metric_handler_requests_total{code=\"200\"} 0\n"
                            "promhttp_metric_handler_requests_total{code=\"500\"} 0\n"
                            "promhttp_metric_handler_requests_total{code=\"503\"} 0\n"),
            std::string::npos)
      << first.body;
  EXPECT_EQ(first.body.find("velquor_connections_total"), std::string::npos);  // no series yet

  auto second = handler->serve(std::nullopt, std::nullopt);
  EXPECT_NE(second.body.find("promhttp_metric_handler_requests_total{code=\"200\"} 1\n"), std::string::npos);
  EXPECT_NE(second.body.find("promhttp_metric_handler_requests_in_flight 1\n"), std::string::npos);
  // A second handler on the same registry would register the same names: refused.
  EXPECT_THROW(ScrapeHandler{registry}, std::runtime_error);
}

TEST_F(ScrapeHandlerTest, AnswersInTheNegotiatedFormatAndEncoding) {
  const struct {
    std::optional<std::string_view> accept;
    std::optional<std::string_view> encoding;
    const char* contentType;
    bool gzip;
  } cases[] = {
      {std::nullopt, std::nullopt, "text/plain; version=0.0.4; charset=utf-8", false},
      {"application/openmetrics-text", "gzip, deflate", "text/plain; version=0.0.4; charset=utf-8", true},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited", "GZIP",
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited", false},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text", "gzip",
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text", true},
  };
  for (const auto& c : cases) {
    auto answer = handler->serve(c.accept, c.encoding);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(header(answer, "Content-Type"), c.contentType);
    EXPECT_EQ(header(answer, "Content-Encoding"), c.gzip ? "gzip" : "<absent>");
    std::string body = c.gzip ? gunzip(answer.body) : answer.body;
    EXPECT_NE(body.find("velquor_peer_latency_seconds"), std::string::npos) << c.contentType;
  }
}

TEST_F(ScrapeHandlerTest, GzipBodyIsTheTextBody) {
  errors->inc();
  // Scrape twice in a row with and without gzip; the process and scrape metrics move between
  // them, the service's families (sorted last) do not.
  auto plain = handler->serve(std::nullopt, std::nullopt).body;
  auto zipped = gunzip(handler->serve(std::nullopt, "gzip").body);
  auto cut = [](const std::string& s) { return s.substr(s.find("# HELP velquor")); };
  EXPECT_EQ(cut(zipped), cut(plain));
  EXPECT_NE(cut(plain).find("velquor_connection_errors_total 1\n"), std::string::npos);
}

TEST_F(ScrapeHandlerTest, ProtobufFormatsReadBackWithCreatedTimestamps) {
  auto before = std::chrono::system_clock::now();
  connections->withLabelValues({"add", "success"}).inc();
  latency->observe(0.25);
  auto check = [&](std::map<std::string, pb::MetricFamily> families, const char* format) {
    SCOPED_TRACE(format);
    ASSERT_TRUE(families.count("velquor_connections_total"));
    const auto& conn = families["velquor_connections_total"];
    EXPECT_EQ(conn.type(), pb::COUNTER);
    EXPECT_EQ(conn.help(), "Total number of peer connections");
    ASSERT_EQ(conn.metric_size(), 1);
    const auto& series = conn.metric(0);
    ASSERT_EQ(series.label_size(), 2);
    EXPECT_EQ(series.label(0).name(), "status");
    EXPECT_EQ(series.label(1).value(), "add");
    EXPECT_EQ(series.counter().value(), 1);
    ASSERT_TRUE(series.counter().has_created_timestamp());
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
    EXPECT_GE(series.counter().created_timestamp().seconds(), seconds);
    EXPECT_LE(series.counter().created_timestamp().seconds(), seconds + 60);

    const auto& hist = families["velquor_peer_latency_seconds"].metric(0).histogram();
    EXPECT_EQ(hist.sample_count(), 1u);
    EXPECT_EQ(hist.sample_sum(), 0.25);
    ASSERT_EQ(hist.bucket_size(), 11);
    EXPECT_EQ(hist.bucket(4).cumulative_count(), 0u);
    EXPECT_EQ(hist.bucket(5).upper_bound(), 0.25);
    EXPECT_EQ(hist.bucket(5).cumulative_count(), 1u);
    EXPECT_TRUE(hist.has_created_timestamp());

    EXPECT_TRUE(families["velquor_connection_errors_total"].metric(0).counter().has_created_timestamp());
    EXPECT_TRUE(families["promhttp_metric_handler_requests_total"].metric(0).counter().has_created_timestamp());
    EXPECT_FALSE(families["process_cpu_seconds_total"].metric(0).counter().has_created_timestamp());
    EXPECT_EQ(families["promhttp_metric_handler_requests_in_flight"].metric(0).gauge().value(), 1);
  };

  check(scrapeDelimited(), "delimited");
  for (const auto& [encoding, separator] : {std::pair{"text", "\n\n"}, std::pair{"compact-text", "\n"}}) {
    auto answer = handler->serve(std::string(kProtoPrefix) + encoding, std::nullopt);
    std::map<std::string, pb::MetricFamily> byName;
    for (auto& f : readText(answer.body, separator)) byName[f.name()] = std::move(f);
    check(byName, encoding);
  }
}

// While switched on, reports a family that another collector reports too, which makes gathering fail.
class ClashingCollector : public Collector {
 public:
  std::vector<Descriptor> describe() const override { return {}; }
  void collect(std::vector<MetricFamilySnapshot>& out) const override {
    if (!on) return;
    out.push_back({"velquor_connection_errors_total", "Total number of connection errors", MetricType::counter,
                   {MetricSnapshot{}}});
  }
  std::atomic<bool> on{true};
};

TEST_F(ScrapeHandlerTest, FailedGatherAnswers500InPlainTextAndCountsIt) {
  auto clash = std::make_shared<ClashingCollector>();
  ASSERT_TRUE(registry.registerCollector(clash).ok());
  auto answer = handler->serve(std::nullopt, "gzip");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.headers, (std::vector<std::pair<std::string, std::string>>{
                                {"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}}));
  EXPECT_EQ(answer.body,
            "An error has occurred while serving metrics:\n\n"
            "metric family \"velquor_connection_errors_total\" was collected more than once\n");

  clash->on = false;
  auto families = scrapeDelimited();
  const auto& requests = families["promhttp_metric_handler_requests_total"];
  ASSERT_EQ(requests.metric_size(), 3);
  EXPECT_EQ(requests.metric(1).label(0).value(), "500");
  EXPECT_EQ(requests.metric(1).counter().value(), 1);
  EXPECT_EQ(requests.metric(0).counter().value(), 0);  // "200": nothing succeeded before this scrape
  EXPECT_EQ(families["promhttp_metric_handler_requests_in_flight"].metric(0).gauge().value(), 1);
}

}  // namespace
}  // namespace prom
