// The /metrics endpoint through the service's route table, served in-process by the real HTTP
// server over loopback sockets: the first scrapes, format negotiation and gzip, the counters after
// requests, and real Prometheus tools reading what the service serves. That the binary serves the
// process-wide registry with all of this in it is tested in lifecycle_test.cpp.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "tests/http_client.h"
#include "tests/served_service.h"
#include "tests/service_process.h"

namespace velquor {
namespace {

using testing::freePort;
using testing::HttpAnswer;
using testing::HttpClient;
using testing::ServedService;
using namespace std::chrono_literals;

// The tests compare the Content-Type as a whole string, so the order and spacing of its parameters
// count too.
constexpr const char* kTextFormat = "text/plain; version=0.0.4; charset=utf-8";

// The exact counts expected below rely on each test getting its own service, whose counters start
// at zero and move only with the requests that test sends.
class Metrics : public ::testing::Test {
 protected:
  void SetUp() override {
    served_ = std::make_unique<ServedService>();
    port_ = served_->port();
    client_ = std::make_unique<HttpClient>(port_);
  }
  void TearDown() override {
    // The client goes before the service it is connected to. The members are declared in the order
    // that gives the same sequence if they are destroyed without this call.
    client_.reset();
    served_.reset();
  }

  // A scrape is itself a request to the service, but it is counted only once finished: its own
  // body shows the totals of the scrapes before it.
  HttpAnswer scrape(const std::vector<std::pair<std::string, std::string>>& headers = {},
                    const std::string& method = "GET") {
    return client_->send(method, "/metrics", "", headers);
  }

  // Matches a whole line by the line breaks on both sides, so "x_total 1" is not found in "x_total
  // 10". The very first line of a body has no break before it and never matches.
  static bool has(const std::string& body, const std::string& line) {
    return body.find("\n" + line + "\n") != std::string::npos;
  }

  std::unique_ptr<ServedService> served_;
  uint16_t port_ = 0;
  std::unique_ptr<HttpClient> client_;
};

// Decompresses a complete gzip body held in memory. Errors are recorded as non-fatal test
// failures, and the caller gets whatever was decoded up to then.
std::string gunzip(const std::string& compressed) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // zlib wrapper.
  EXPECT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
  // zlib's input pointer is not const by default, though inflate only reads through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  char chunk[16384];
  int status = Z_OK;
  // inflate gives Z_OK while it makes progress and Z_STREAM_END after the gzip trailer. Truncated
  // input ends the loop with another status, which the check after it reports.
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    status = inflate(&stream, Z_NO_FLUSH);
    // avail_out is the space left unused, so the difference is what this pass produced: 20000
    // bytes come out as 16384 and then 3616.
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  EXPECT_EQ(status, Z_STREAM_END);
  inflateEnd(&stream);
  return out;
}

// Runs a shell command, giving its exit status and output.
std::pair<int, std::string> run(const std::string& command) {
  std::string output;
  // The redirection is appended to the command text, so what the tool prints on stderr lands in
  // the same output and can be shown when a test fails.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  // The pipe has been read to its end by now, so the command cannot be stuck on a full pipe while
  // pclose waits for it.
  const int status = ::pclose(pipe);
  // A command killed by a signal has no exit status and gives -1. A tool the shell cannot find
  // gives 127, so both differ from success.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST_F(Metrics, FirstScrapesShowTheHandlerAndTheServiceAtZero) {
  HttpAnswer first = scrape();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.header("Content-Type"), kTextFormat);
  EXPECT_FALSE(first.header("Content-Encoding").has_value());
  // The gauge in flight is 1 because the scrape being answered counts itself, while the total for
  // code 200 is still 0 because that scrape has not finished. The labelled series listed here must
  // exist at zero before their first event.
  for (const char* line : {
           "promhttp_metric_handler_requests_in_flight 1",
           "promhttp_metric_handler_requests_total{code=\"200\"} 0",
           "promhttp_metric_handler_requests_total{code=\"500\"} 0",
           "promhttp_metric_handler_requests_total{code=\"503\"} 0",
           "velquor_total_peers 0",
           "velquor_connected_peers 0",
           "velquor_validator_peers 0",
           "velquor_connection_errors_total 0",
           "velquor_peer_uptime_ratio_bucket{le=\"0.95\"} 0",
           "velquor_peer_uptime_ratio_bucket{le=\"+Inf\"} 0",
           "velquor_peer_latency_seconds_bucket{le=\"0.005\"} 0",
           "velquor_peer_latency_seconds_count 0",
           "# HELP velquor_peer_uptime_ratio Peer uptime ratio distribution",
           "# TYPE velquor_peer_uptime_ratio histogram",
           "velquor_http_connections_evicted_total 0",
           R"(velquor_http_connections_refused_total{reason="bound"} 0)",
           R"(velquor_http_connections_refused_total{reason="thread"} 0)",
           "velquor_http_accept_errors_total 0",
           "velquor_http_stalled_requests_total 0",
           R"(velquor_http_limits_hit_total{limit="body"} 0)",
           R"(velquor_http_limits_hit_total{limit="chunk_line"} 0)",
           R"(velquor_http_limits_hit_total{limit="header"} 0)",
           R"(velquor_http_limits_hit_total{limit="trailer"} 0)",
           "velquor_http_malformed_requests_total 0",
       }) {
    EXPECT_TRUE(has(first.body, line)) << line;
  }
  // Unlike the families above, this one has no series at zero: its name must not appear at all
  // before the first peer is added or removed.
  EXPECT_EQ(first.body.find("velquor_connections_total"), std::string::npos);

  // Any method is served, and each finished scrape counts in the series of its status.
  EXPECT_EQ(scrape({}, "POST").status, 200);
  // Two scrapes have finished before this one, the GET and the POST, hence the total of 2 in its
  // body.
  HttpAnswer third = scrape({}, "DELETE");
  EXPECT_TRUE(has(third.body, "promhttp_metric_handler_requests_total{code=\"200\"} 2"));
}

TEST_F(Metrics, CountsRegistryChanges) {
  // Adding "a" a second time is answered 201 as well and counts as another successful add, which
  // makes 3 adds for two distinct peers.
  for (const char* body : {R"({"id":"a"})", R"({"id":"a"})", R"({"id":"b"})"}) {
    ASSERT_EQ(client_->send("POST", "/peers", body).status, 201);
  }
  ASSERT_EQ(client_->send("DELETE", "/peers/a").status, 200);
  // Removing an unknown peer must leave the "remove" series alone, so it stays at 1 below.
  ASSERT_EQ(client_->send("DELETE", "/peers/nobody").status, 404);

  const std::string body = scrape().body;
  EXPECT_TRUE(has(body, "velquor_connections_total{status=\"success\",type=\"add\"} 3")) << body;
  EXPECT_TRUE(has(body, "velquor_connections_total{status=\"success\",type=\"remove\"} 1")) << body;
}

TEST_F(Metrics, NegotiatesTheFormatAndCompression) {
  // Ends in a separator so that each case can append its own encoding parameter.
  const std::string protobuf = "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; ";
  // A null accept means that no Accept header is sent at all. The two cases with q values list
  // protobuf first both times, so only the weights can explain the different answers: 0.7 against
  // 0.3 picks protobuf, 0.3 against 0.7 picks text. A request for OpenMetrics alone falls back to
  // the text format.
  const struct {
    const char* accept;
    std::string contentType;
  } cases[] = {
      {nullptr, kTextFormat},
      {"*/*", kTextFormat},
      {"application/openmetrics-text; version=1.0.0", kTextFormat},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited;q=0.7,"
       "text/plain;version=0.0.4;q=0.3",
       protobuf + "encoding=delimited"},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited;q=0.3,"
       "text/plain;version=0.0.4;q=0.7",
       kTextFormat},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text",
       protobuf + "encoding=text"},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=compact-text",
       protobuf + "encoding=compact-text"},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.accept) headers.emplace_back("Accept", c.accept);
    HttpAnswer answer = scrape(headers);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("Content-Type"), c.contentType) << (c.accept ? c.accept : "none");
  }

  HttpAnswer compressed = scrape({{"Accept-Encoding", "gzip, deflate"}});
  EXPECT_EQ(compressed.header("Content-Encoding"), "gzip");
  EXPECT_NE(gunzip(compressed.body).find("# TYPE velquor_total_peers gauge\n"), std::string::npos);

  // The coding name is matched by case here: "GZIP" is not taken for "gzip", and the body comes
  // back uncompressed.
  HttpAnswer plain = scrape({{"Accept-Encoding", "GZIP"}});
  EXPECT_FALSE(plain.header("Content-Encoding").has_value());
  EXPECT_NE(plain.body.find("# TYPE velquor_total_peers gauge\n"), std::string::npos);
}

TEST_F(Metrics, PromtoolAcceptsTheTextFormat) {
  // Adding a peer makes the connection counter appear, so promtool sees that family too and not
  // only those present from the start.
  ASSERT_EQ(client_->send("POST", "/peers", R"({"id":"a","connected":true})").status, 201);
  const std::string path = ::testing::TempDir() + "/velquor_scrape.txt";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before promtool reads it.
  std::ofstream(path) << scrape().body;
  auto [status, output] = run("promtool check metrics < " + path);
  EXPECT_EQ(status, 0) << output;
  std::filesystem::remove(path);
}

// A real Prometheus server scraping the service every second, once in the text format and once
// with native histograms enabled, which makes it ask for the delimited protobuf format first.
class PrometheusServer {
 public:
  // Returns as soon as the child is started, without waiting for it to listen; callers have to
  // poll through awaitValue or api. A rule file should be given as an absolute path, since
  // Prometheus resolves relative ones against the directory of its configuration.
  PrometheusServer(uint16_t target, bool nativeHistograms, const std::string& ruleFile = "")
      : port_(freePort()) {
    // The port in the name keeps the directories of servers on different ports apart.
    dir_ = ::testing::TempDir() + "/velquor-prometheus-" + std::to_string(port_);
    std::filesystem::create_directories(dir_);
    std::ofstream config(dir_ + "/prometheus.yml");
    config << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
              "scrape_configs:\n  - job_name: velquor\n    static_configs:\n"
              "      - targets: ['127.0.0.1:" << target << "']\n";
    if (!ruleFile.empty()) config << "rule_files:\n  - " << ruleFile << "\n";
    // Closed before the fork, so that the configuration is complete on disk when the child reads
    // it and no buffered text is copied into the child.
    config.close();
    pid_ = ::fork();
    // The child either becomes Prometheus or leaves through _exit, which skips the destructors and
    // exit handlers of the test process it was copied from.
    if (pid_ == 0) {
      const std::string config = "--config.file=" + dir_ + "/prometheus.yml";
      const std::string storage = "--storage.tsdb.path=" + dir_ + "/data";
      const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port_);
      const std::string log = dir_ + "/prometheus.log";
      // Output goes to a file in the server's directory, where log() can read it for failure
      // messages.
      std::freopen(log.c_str(), "w", stderr);
      std::freopen(log.c_str(), "w", stdout);
      if (nativeHistograms) {
        ::execlp("prometheus", "prometheus", config.c_str(), storage.c_str(), listen.c_str(),
                 "--enable-feature=native-histograms", nullptr);
      } else {
        ::execlp("prometheus", "prometheus", config.c_str(), storage.c_str(), listen.c_str(),
                 nullptr);
      }
      ::_exit(127);
    }
  }
  ~PrometheusServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // Removed only after waitpid has returned, when the server no longer writes to its storage.
    std::filesystem::remove_all(dir_);
  }

  // The body of an API answer, or "" while Prometheus does not listen yet.
  std::string api(const std::string& target) {
    // Each call opens a connection of its own, so a failed attempt leaves no state for the next
    // one. The target is sent as given and must already be percent-encoded.
    try {
      return HttpClient(port_).send("GET", target).body;
    } catch (const std::exception&) {
      return "";
    }
  }

  // The value of an instant query's first result, or "" when there is none yet.
  std::string query(const std::string& expression) {
    try {
      // The expression goes into the URL unchanged, so callers encode braces, quotes and
      // comparison signs themselves.
      HttpAnswer answer = HttpClient(port_).send("GET", "/api/v1/query?query=" + expression);
      const std::string marker = "\"value\":[";
      const size_t at = answer.body.find(marker);
      // Covers an empty result and an error answer alike, as neither holds a value.
      if (at == std::string::npos) return "";
      // A sample reads "value":[1700000000.1,"2"]: the search skips the timestamp to the comma and
      // quote, and the 2 added steps over both, leaving start on the first character of the value.
      const size_t start = answer.body.find(",\"", at) + 2;
      return answer.body.substr(start, answer.body.find('"', start) - start);
    } catch (const std::exception&) {
      return "";  // not listening yet
    }
  }

  // Polls the query until it gives `expected`; the last value seen otherwise.
  std::string awaitValue(const std::string& expression, const std::string& expected) {
    std::string value;
    // Gives up after 150 rounds of 200 ms, about 30 s plus the time of the queries. Since value
    // starts empty, expecting "" would return at once without asking.
    for (int attempt = 0; attempt < 150 && value != expected; ++attempt) {
      std::this_thread::sleep_for(200ms);
      value = query(expression);
    }
    return value;
  }

  std::string log() const {
    std::ifstream in(dir_ + "/prometheus.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  uint16_t port_;
  pid_t pid_ = -1;
  std::string dir_;
};

TEST_F(Metrics, PrometheusScrapesTextAndProtobuf) {
  // An uptime of 95 is exported as a ratio of 0.95, exactly on a bucket bound. Bounds are
  // inclusive, so both peers count under le="0.95" and neither under le="0.9".
  ASSERT_EQ(client_->send("POST", "/peers", R"({"id":"a","connected":true,"uptime":95})").status, 201);
  ASSERT_EQ(client_->send("POST", "/peers", R"({"id":"b","connected":true,"uptime":95})").status, 201);
  // One pass of the refresh loop, as the binary makes 30 s after start.
  served_->service->refreshMetricsOnce();
  // Checked directly first, so that a later mismatch points at the scraping and not at the
  // service.
  ASSERT_TRUE(has(scrape().body, "velquor_connected_peers 2"));

  // Each pass starts a server of its own, which is stopped and its directory removed before the
  // next begins.
  for (bool nativeHistograms : {false, true}) {
    SCOPED_TRACE(nativeHistograms ? "protobuf" : "text");
    PrometheusServer prometheus(port_, nativeHistograms);
    // Only adds have happened, so the family has a single series and the first result is the one
    // meant.
    EXPECT_EQ(prometheus.awaitValue("velquor_connections_total", "2"), "2") << prometheus.log();
    EXPECT_EQ(prometheus.awaitValue("velquor_connected_peers", "2"), "2");
    // The encoded part is {le="0.95"}.
    EXPECT_EQ(prometheus.awaitValue("velquor_peer_uptime_ratio_bucket%7Ble%3D%220.95%22%7D", "2"),
              "2");
    // Awaiting "0" rather than "" shows that the empty bucket was really scraped, since a missing
    // series gives "".
    EXPECT_EQ(prometheus.awaitValue("velquor_peer_uptime_ratio_bucket%7Ble%3D%220.9%22%7D", "0"),
              "0");
  }
}

// Percent-encodes every byte outside the unreserved set, for a query parameter.
std::string percentEncode(const std::string& text) {
  std::string out;
  // The unsigned type keeps bytes from 0x80 up valid for isalnum and two digits long in hex. A
  // space becomes %20 and "{" becomes %7B.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// A file that cannot be opened gives "", which the dashboard test catches by its minimum number of
// expressions.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The PromQL expressions of a Grafana dashboard, each with the title of its panel (panels name
// their title before their targets), JSON escapes resolved and Grafana's variables replaced by
// what Prometheus would get for "all instances".
std::vector<std::pair<std::string, std::string>> dashboardExpressions(const std::string& json) {
  // Reads from just after an opening quote to the next unescaped one. A backslash is dropped and
  // the character after it kept, which suits \" and \\, where that character stands for itself.
  auto stringAt = [&](size_t start) {
    std::string out;
    for (size_t i = start; i < json.size() && json[i] != '"'; ++i) {
      if (json[i] == '\\' && i + 1 < json.size()) ++i;
      out.push_back(json[i]);
    }
    return out;
  };
  auto replaceAll = [](std::string text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text cannot loop forever.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
    return text;
  };
  std::vector<std::pair<std::string, std::string>> out;
  std::string title;
  // Stops at every quote and compares the text there with the two keys. The lengths 10 and 9 are
  // those of the key with its colon, one space and the opening quote of the value, so the JSON
  // must be spaced exactly that way.
  for (size_t at = 0; (at = json.find('"', at)) != std::string::npos; ++at) {
    if (json.compare(at, 10, "\"title\": \"") == 0) title = stringAt(at + 10);
    if (json.compare(at, 9, "\"expr\": \"") == 0) {
      std::string expression = stringAt(at + 9);
      // One minute spans many of the one-second scrapes, so rates have enough samples.
      expression = replaceAll(expression, "$__rate_interval", "1m");
      expression = replaceAll(expression, "$instance", ".*");
      out.emplace_back(title, expression);
    }
  }
  return out;
}

// Every expression of the shipped dashboard and rules, evaluated by a real Prometheus that scrapes
// the service and loads the rules: none may fail, and the core panels must show data.
TEST_F(Metrics, DashboardAndRuleExpressionsEvaluate) {
  // The peer is connected, a validator and in a subnet, so that the panels broken down by these
  // have something to show.
  ASSERT_EQ(client_->send("POST", "/peers",
                          R"({"id":"a","connected":true,"is_validator":true,"subnet_ids":["s"]})")
                .status,
            201);
  // Mixes several routes with an unknown path, so the panels by route and by status get more than
  // one series.
  for (const char* target : {"/health", "/ready", "/status", "/peers", "/peers/a", "/nowhere"}) {
    client_->send("GET", target);
  }
  served_->service->refreshMetricsOnce();  // the subnet series
  const std::string deploy = VELQUOR_DEPLOY_DIR;
  PrometheusServer prometheus(port_, false, deploy + "/prometheus/velquor.rules.yml");
  // Two scrapes give every rate() a value.
  ASSERT_EQ(prometheus.awaitValue("count(count_over_time(up%5B1m%5D)%3E1)", "1"), "1")
      << prometheus.log();

  const auto expressions = dashboardExpressions(readFile(deploy + "/grafana/velquor.json"));
  // Guards against passing without checking anything: a missing dashboard or one laid out
  // differently would yield few expressions or none.
  ASSERT_GE(expressions.size(), 20u);
  // Only these panels must show data. For the others an empty result is accepted, as long as the
  // query succeeds.
  const std::set<std::string> core = {
      "Requests per second", "Request rate by route", "Answers by status", "Latency p99 by route",
      "Peers", "Peer table fill", "Up", "Connections evicted and refused",
      "Requests refused before routing", "Stalled requests", "Connected peers by subnet (top 10)",
      "Change-stream watchers", "Watchers dropped", "Peer lookups by source",
      "Store write failures", "Store writes waiting"};
  std::set<std::string> coreSeen;
  for (const auto& [title, expression] : expressions) {
    SCOPED_TRACE(title + ": " + expression);
    const std::string body = prometheus.api("/api/v1/query?query=" + percentEncode(expression));
    EXPECT_NE(body.find(R"("status":"success")"), std::string::npos) << body;
    if (core.count(title)) {
      coreSeen.insert(title);
      EXPECT_EQ(body.find(R"("result":[])"), std::string::npos) << body;
    }
  }
  // Catches a core panel that was renamed or removed, which the loop alone would never notice.
  EXPECT_EQ(coreSeen, core);

  // Every rule has been evaluated at least once, and none failed.
  std::string rules;
  // Waits up to about 20 s. At least one "ok" is required as well as no "unknown", because an
  // empty answer holds no "unknown" either and would end the wait too early.
  for (int attempt = 0; attempt < 100; ++attempt) {
    rules = prometheus.api("/api/v1/rules");
    if (rules.find(R"("health":"ok")") != std::string::npos &&
        rules.find(R"("health":"unknown")") == std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(rules.find(R"("health":"unknown")"), std::string::npos) << rules;
  EXPECT_EQ(rules.find(R"("health":"err")"), std::string::npos) << rules;
  // The two checks before this one also pass on an empty answer; finding a known alert proves that
  // the rule file was loaded.
  EXPECT_NE(rules.find(R"("name":"VelquorPeerTableFull")"), std::string::npos) << rules;
  // The recording rules that the alerts and dashboards build on carry data.
  for (const char* recorded : {"job_route:velquor_http_requests:rate5m",
                               "job_state:velquor_peers:count",
                               "instance:velquor_peer_table:fill_ratio",
                               "job_limit:velquor_http_limits_hit:rate5m",
                               "job_reason:velquor_http_connections_refused:rate5m",
                               "job:velquor_http_connections_evicted:rate5m",
                               "job_source:velquor_peer_lookups:rate5m",
                               "job:velquor_event_watchers:sum",
                               "job:velquor_event_watchers_dropped:rate5m"}) {
    // A rate needs two scrapes inside the rule's evaluation, so the first evaluations may be empty.
    std::string body;
    for (int attempt = 0; attempt < 100; ++attempt) {
      body = prometheus.api(std::string("/api/v1/query?query=") + recorded);
      // An opening brace after the bracket means at least one series, while an empty vector reads
      // "result":[].
      if (body.find(R"("result":[{)") != std::string::npos) break;
      std::this_thread::sleep_for(200ms);
    }
    EXPECT_NE(body.find(R"("status":"success")"), std::string::npos) << recorded << body;
    EXPECT_EQ(body.find(R"("result":[])"), std::string::npos) << recorded << body;
  }
}

// What the server refuses before routing is counted in its own families, not in the answers of
// the route table.
TEST_F(Metrics, CountsRequestsTheServerRefusesBeforeRouting) {
  // "%zz" is not a valid percent escape. Both refused requests use connections of their own, so
  // the one held by client_ stays out of it for the scrape.
  EXPECT_EQ(HttpClient(port_).send("GET", "/peers/%zz").status, 400);
  // The 9000 bytes take the request over the header limit, so it counts under limit="header" and
  // not as malformed.
  EXPECT_EQ(HttpClient(port_).send("GET", "/health", "", {{"X-Big", std::string(9000, 'a')}}).status,
            431);
  const std::string body = scrape().body;
  for (const char* line : {
           "velquor_http_malformed_requests_total 1",
           R"(velquor_http_limits_hit_total{limit="header"} 1)",
           R"(velquor_http_limits_hit_total{limit="body"} 0)",
       }) {
    EXPECT_TRUE(has(body, line)) << line << "\n" << body;
  }
  // The route table's answers carry a code label, so its absence for 400 and 431 shows that these
  // refusals never reached that counter.
  EXPECT_EQ(body.find(R"(code="400")"), std::string::npos) << body;
  EXPECT_EQ(body.find(R"(code="431")"), std::string::npos) << body;
}

// The request metrics: every answer counted under its method, route template and status, the
// router's own answers as "unmatched", other methods as "other"; durations by route.
TEST_F(Metrics, CountsAnswersByMethodRouteAndStatus) {
  // The durations expected below add up from this table. "unmatched" gets 5: /nowhere, PUT, BREW,
  // the lower-case get and the 301. "/peers/{id}" gets 3: the two GETs answered 404 and the DELETE
  // of /peers/best, which falls to the template because the literal route does not take DELETE.
  const struct {
    const char* method;
    const char* target;
    int status;
  } requests[] = {
      {"GET", "/health", 200},        {"GET", "/health", 200},
      {"POST", "/peers", 201},        {"GET", "/peers/nobody", 404},
      {"GET", "/peers/x%20y", 404},   {"DELETE", "/peers/best", 404},
      {"GET", "/peers/best", 200},    {"GET", "/nowhere", 404},
      {"PUT", "/peers", 405},         {"BREW", "/health", 405},
      {"get", "/health", 405},        {"GET", "//health", 301},
      {"POST", "/metrics", 200},
  };
  for (const auto& r : requests) {
    // Fatal on purpose, as one unexpected answer would shift the counts checked afterwards.
    // Comparing with a std::string compares the text of the method, not the pointers.
    ASSERT_EQ(client_->send(r.method, r.target, r.method == std::string("POST") ? "{}" : "").status,
              r.status)
        << r.method << " " << r.target;
  }
  // This GET of /metrics is not yet in its own body, so the POST is the scrape that the list below
  // looks for.
  const std::string body = scrape().body;
  for (const char* line : {
           R"(velquor_http_requests_total{code="200",method="GET",route="/health"} 2)",
           R"(velquor_http_requests_total{code="201",method="POST",route="/peers"} 1)",
           R"(velquor_http_requests_total{code="404",method="GET",route="/peers/{id}"} 2)",
           R"(velquor_http_requests_total{code="404",method="DELETE",route="/peers/{id}"} 1)",
           R"(velquor_http_requests_total{code="200",method="GET",route="/peers/best"} 1)",
           R"(velquor_http_requests_total{code="200",method="POST",route="/metrics"} 1)",
           R"(velquor_http_requests_total{code="404",method="GET",route="unmatched"} 1)",
           R"(velquor_http_requests_total{code="405",method="PUT",route="unmatched"} 1)",
           R"(velquor_http_requests_total{code="405",method="other",route="unmatched"} 2)",
           R"(velquor_http_requests_total{code="301",method="GET",route="unmatched"} 1)",
           R"(velquor_http_request_duration_seconds_count{route="/health"} 2)",
           R"(velquor_http_request_duration_seconds_count{route="/peers/{id}"} 3)",
           R"(velquor_http_request_duration_seconds_count{route="unmatched"} 5)",
           R"(velquor_http_request_duration_seconds_bucket{route="/health",le="+Inf"} 2)",
           R"(velquor_max_peers 100)",
       }) {
    EXPECT_TRUE(has(body, line)) << line << "\n" << body;
  }
  // Neither raw paths nor unknown methods become label values.
  for (const char* absent : {"nobody", "x y", "BREW", "method=\"get\"", "/nowhere", "//health"}) {
    // Both forms matter: "x y" is the decoded path of a request sent as x%20y. Raw values as
    // labels would let clients create series without limit.
    EXPECT_EQ(body.find(absent), std::string::npos) << absent;
  }
}

}  // namespace
}  // namespace velquor
