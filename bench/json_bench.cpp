// Encoding and decoding a typical peer record with the service's JSON layer, beside Boost.JSON
// parsing the same text into a value and serializing that value, measured in the same run. Prints
// the ratios Boost time / our time (above 1 means ours is faster): each of our directions against
// Boost's parse-and-serialize round trip, and each against Boost's matching direction alone.

#include <benchmark/benchmark.h>
#include <boost/json/src.hpp>

#include <cstdio>
#include <map>
#include <string>

#include "registry/peer_json.h"

namespace {

velquor::Peer typicalPeer() {
  velquor::Peer p;
  p.ID = "peer-7f3a9c21";
  p.Address = "10.20.30.40";
  p.Port = 7400;
  p.NodeID = "node-4b1e0d77a9";
  p.Connected = true;
  p.LastSeen.seconds = 1748245242;
  p.LastSeen.nanos = 123456789;
  p.LastSeen.offsetSeconds = 7200;
  p.Version = "v1.4.2";
  p.Latency = 42;
  p.Uptime = 99.95;
  p.IsValidator = true;
  p.Stake = 250000;
  p.SubnetIDs = velquor::SubnetList{"subnet-alpha", "subnet-beta", "subnet-gamma"};
  p.ConnectionAge = 3600;
  return p;
}

const std::string& typicalText() {
  static const std::string text = velquor::peerToJson(typicalPeer());
  return text;
}

void oursEncode(benchmark::State& state) {
  const velquor::Peer peer = typicalPeer();
  std::string out;
  for (auto _ : state) {
    out.clear();
    velquor::appendPeerJson(out, peer);
    benchmark::DoNotOptimize(out.data());
  }
}

void oursDecode(benchmark::State& state) {
  const std::string& text = typicalText();
  for (auto _ : state) {
    auto peer = velquor::readPeerStream(text);
    if (!peer.ok()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(peer);
  }
}

// Boost.JSON's two directions, with the serializer and parser reused as a service would.
void boostSerialize(boost::json::serializer& serializer, const boost::json::value& value, std::string& out) {
  char buffer[1024];
  out.clear();
  serializer.reset(&value);
  while (!serializer.done()) out.append(serializer.read(buffer, sizeof buffer));
}

boost::json::value boostParse(boost::json::parser& parser, const std::string& text) {
  parser.reset();
  parser.write(text);
  return parser.release();
}

void boostEncode(benchmark::State& state) {
  const boost::json::value value = boost::json::parse(typicalText());
  boost::json::serializer serializer;
  std::string out;
  for (auto _ : state) {
    boostSerialize(serializer, value, out);
    benchmark::DoNotOptimize(out.data());
  }
}

void boostDecode(benchmark::State& state) {
  boost::json::parser parser;
  for (auto _ : state) {
    boost::json::value value = boostParse(parser, typicalText());
    benchmark::DoNotOptimize(value);
  }
}

// The anchor: Boost.JSON reading the record's text into a value and writing that value back.
void boostRoundTrip(benchmark::State& state) {
  boost::json::parser parser;
  boost::json::serializer serializer;
  std::string out;
  for (auto _ : state) {
    const boost::json::value value = boostParse(parser, typicalText());
    boostSerialize(serializer, value, out);
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(oursEncode)->Repetitions(5);
BENCHMARK(boostEncode)->Repetitions(5);
BENCHMARK(oursDecode)->Repetitions(5);
BENCHMARK(boostDecode)->Repetitions(5);
BENCHMARK(boostRoundTrip)->Repetitions(5);

// Console output as usual, plus the CPU time per iteration of each benchmark for the ratios:
// the best of its repetitions, which is the figure least disturbed by other load on the machine.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double t = run.GetAdjustedCPUTime();
      auto [it, inserted] = nanos.emplace(run.run_name.function_name, t);
      if (!inserted && t < it->second) it->second = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> nanos;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* boost, const char* ours) {
    const double b = reporter.nanos[boost];
    const double o = reporter.nanos[ours];
    return o > 0 ? b / o : 0.0;
  };
  std::printf("peer text: %zu bytes\n", typicalText().size());
  std::printf("encode ratio (Boost.JSON parse-and-serialize / our encode): %.2f\n",
              ratio("boostRoundTrip", "oursEncode"));
  std::printf("decode ratio (Boost.JSON parse-and-serialize / our decode): %.2f\n",
              ratio("boostRoundTrip", "oursDecode"));
  std::printf("one direction each: serialize / our encode %.2f, parse / our decode %.2f\n",
              ratio("boostEncode", "oursEncode"), ratio("boostDecode", "oursDecode"));
  benchmark::Shutdown();
  return 0;
}
