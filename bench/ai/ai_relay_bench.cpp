// ai-relay-bench AI_FOLDER_DATA_HOME [RUNS]
//
// Times, for a 1 KiB chat body, the chat job (engine step, then the request)
// against the same request sent straight to the running engine, both with
// the program's own HTTP client. DATA_HOME holds
// com.quorvelbuild.dorvmodel/ai with an engine and a model.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ai/ai_commands.h"
#include "ai/engine.h"
#include "ai/engine_request.h"
#include "base/runtime.h"
#include "platform/scripted/scripted_platform.h"

using namespace dorv;

namespace {

// The slowest of the timings, in milliseconds, from a copy of the vector.
double top(std::vector<double> v) { return *std::max_element(v.begin(), v.end()); }

// Sorts a copy and takes the middle value; an even count averages the two middle values, so
// {4,1,3,2} gives (2+3)/2 = 2.5, and {3,1,2} gives 2.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Times each call of f on the steady clock, in milliseconds; the first failing call ends the
// program with status 1.
template <class F>
std::vector<double> time_runs(int runs, F f) {
  std::vector<double> out;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (!f()) std::exit(1);
    out.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ai-relay-bench DATA_HOME [RUNS]\n");
    return 2;
  }
  // Defaults to 100 rounds when RUNS is not given.
  int runs = argc > 2 ? std::stoi(argv[2]) : 100;
  platform::ScriptedPlatform plat;
  plat.folders_.data_home = argv[1];
  Config config;
  config.identifier = "com.quorvelbuild.dorvmodel";
  Runtime runtime;
  App app(config, plat, runtime);
  app.manage(std::make_shared<ai::Ai>());

  const std::string head = R"({"messages":[{"role":"user","content":")", tail = "\"}]}";
  // Pads the content with 'x' so that head, padding and tail together come to exactly 1024 bytes.
  std::string text = head + std::string(1024 - head.size() - tail.size(), 'x') + tail;
  Bytes body(text.begin(), text.end());

  // Starts the engine once, before any timing; the direct request reuses this address for every
  // run.
  auto engine = ai::engine_step(app);
  if (!engine) {
    std::fprintf(stderr, "engine: %s\n", engine.error().text.c_str());
    return 1;
  }
  // Sends the same body to the same endpoint as the chat job, through the app's own request state,
  // but skips the engine step and waits at most 30 s.
  auto direct = [&] {
    auto r = ai::engine_request(plat, app.state<ai::Ai>().requests, *engine, "POST", "/v1/chat/completions", body,
                                {std::chrono::seconds(30)});
    if (!r) std::fprintf(stderr, "direct: %s\n", r.error().text.c_str());
    return r.has_value();
  };
  auto job = [&] {
    auto r = ai::ai_chat_job(app, body);
    if (!r) std::fprintf(stderr, "job: %s\n", r.error().text.c_str());
    return r.has_value();
  };
  auto step = [&] { return ai::engine_step(app).has_value(); };
  // Warm-up runs whose timings are thrown away.
  time_runs(5, direct);
  time_runs(5, job);
  // Interleaved, so that both see the same machine.
  std::vector<double> d, j, s;
  // Each round times one direct request, one chat job and one engine step, in that order.
  for (int i = 0; i < runs; ++i) {
    d.push_back(time_runs(1, direct)[0]);
    j.push_back(time_runs(1, job)[0]);
    s.push_back(time_runs(1, step)[0]);
  }
  // "added" is the chat job's median minus the direct request's median, which is the cost the job
  // puts on top of the bare request.
  std::printf(
      "direct request: median %.3f ms\nchat job:       median %.3f ms\nengine step:    median %.3f ms\n"
      "added:          %.3f ms\n",
      median(d), median(j), median(s), median(j) - median(d));
  std::printf("slowest: direct %.3f ms, chat job %.3f ms\n", top(d), top(j));
  // Stops the engine, then waits up to 2 s for the child processes to end.
  ai::stop_ai_server(app);
  plat.processes().wait_for_children(std::chrono::seconds(2));
  return 0;
}
