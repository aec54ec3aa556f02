// The real program with the OpenGL output (offscreen driver) and a shader
// preset of the test's own: a preset with a very long parameter list is
// refused by its message and the run goes on; a FIFO, a link to /dev/zero, a
// folder or a link to nothing at a lookup texture's name is refused at once
// with its reason. Each run ends within seconds of its frames, and of a
// quit signal sent while it starts.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/nonregular_files.h"
#include "support/program_run.h"
#include "support/test_support.h"

namespace {

// A pass that draws its input.
const char kPass[] =
    "#version 330\n"
    "#if defined(VERTEX)\n"
    "in vec4 VertexCoord; in vec2 TexCoord; out vec2 uv; uniform mat4 MVPMatrix;\n"
    "void main() { gl_Position = MVPMatrix * VertexCoord; uv = TexCoord; }\n"
    "#elif defined(FRAGMENT)\n"
    "in vec2 uv; out vec4 FragColor; uniform sampler2D Texture; uniform sampler2D LUT;\n"
    "void main() { FragColor = texture(Texture, uv) + 0.0 * texture(LUT, uv); }\n"
    "#endif\n";

// A folder with the OpenGL output asked for, the preset `text` as p.glslp
// and the pass beside it.
std::string folder_with_preset(const char *tag, const std::string &text) {
  const std::string dir = qmtest::make_temp_dir(tag);
  const std::string config = "[Graphics]\nOutputMethod = OpenGL\nShader = p.glslp\n";
  qmtest::write_file(dir + "/config.ini", config.data(), config.size());
  qmtest::write_file(dir + "/p.glslp", text.data(), text.size());
  qmtest::write_file(dir + "/pass.glsl", kPass, sizeof kPass - 1);
  return dir;
}

struct Outcome {
  int status;
  std::string out;
};

// Runs the program for 30 frames; a run that has not ended after two
// minutes is a failure (killed), not a stuck test.
Outcome run_frames(const std::string &dir) {
  const std::string log = dir + "/run.log";
  const pid_t pid = qmtest::spawn_program(dir, dir, {"--no-launcher", qmtest::fixture_rom("hello_lorom")},
                                          {"SDL_VIDEODRIVER=offscreen", "QUILLMOOR_RUN_FRAMES=30"}, log);
  const int status = qmtest::finish_program(pid, 120);
  return {status, qmtest::text_of(log)};
}

// The processor time the process has used, in seconds (-1 once it is gone).
double cpu_seconds(pid_t pid) {
  const std::string stat = qmtest::text_of("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  // After the name: state (3), ..., utime (14), stime (15).
  for (int k = 3; k <= 15 && fields >> field; k++)
    if (k >= 14) ticks += std::strtod(field.c_str(), nullptr);
  return ticks / double(sysconf(_SC_CLK_TCK));
}

// Starts the program without a frame limit and sends SIGTERM once the log
// shows `moment` and the program has since used `busy` seconds of processor
// time (a start-up busy in a loop of its own gets the signal there; a quick
// one gets it in its frames). How it ended (-1: it had to be killed 30 s
// after the signal).
Outcome run_until_sigterm(const std::string &dir, const std::string &moment, double busy) {
  const std::string log = dir + "/run.log";
  const pid_t pid = qmtest::spawn_program(dir, dir, {"--no-launcher", qmtest::fixture_rom("hello_lorom")},
                                          {"SDL_VIDEODRIVER=offscreen"}, log);
  bool seen = qmtest::wait_until([&] { return qmtest::text_of(log).find(moment) != std::string::npos; }, 120);
  const double from = cpu_seconds(pid);
  seen = seen && qmtest::wait_until([&] { return cpu_seconds(pid) < 0 || cpu_seconds(pid) >= from + busy; }, 120);
  kill(pid, SIGTERM);
  const int status = qmtest::finish_program(pid, 30);
  Outcome r{status, qmtest::text_of(log)};
  if (!seen) r.status = -2;
  return r;
}

bool no_opengl(const Outcome &r) { return r.out.find("You need OpenGL 3.3") != std::string::npos; }

std::string issue_preset() {
  std::string names;
  for (int i = 0; i < 131072; i++) names += (i ? ";q" : "q") + std::to_string(i);
  return "shaders = 1\nshader0 = pass.glsl\nparameters = \"" + names + "\"\n";
}

// 131,072 parameter names (937 KB, under the file cap) once held the start
// for minutes in a loop no signal ended. Refused with its message at once;
// the plain picture is drawn and the run reaches its frames. A SIGTERM while
// it starts ends it.
TEST(ShaderProgram, LongParameterListIsRefusedAndTheRunGoesOn) {
  const std::string preset = issue_preset();
  ASSERT_LT(preset.size(), size_t(1) << 20);
  const std::string dir = folder_with_preset("shader_params", preset);
  const Outcome r = run_frames(dir);
  if (no_opengl(r)) QM_NO_DISPLAY("no OpenGL 3.3 with the offscreen driver:\n" + r.out);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("p.glslp:3: more than 4096 parameters; the preset is not loaded"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("exit: RUN_FRAMES reached after 30 frames"), std::string::npos) << r.out;

  // SIGTERM once the output's start (which reads the preset) has kept the
  // processor busy for a second.
  const Outcome t = run_until_sigterm(folder_with_preset("shader_params_term", preset), "window created", 1.0);
  EXPECT_EQ(t.status, 0) << t.out;
  EXPECT_NE(t.out.find("exit: SIGTERM"), std::string::npos) << t.out;
}

// The lookup texture's name holds a special file: the preset loads without
// it after one line naming the file and why, at once (a FIFO with no writer
// once held the start until a signal came).
TEST(ShaderProgram, SpecialFileAsLookupTextureIsRefusedAtOnce) {
  const std::string preset = "shaders = 1\nshader0 = pass.glsl\ntextures = LUT\nLUT = lut.png\n";
  for (const qmtest::SpecialFile &special : qmtest::kSpecialFiles) {
    SCOPED_TRACE(special.kind);
    const std::string dir = folder_with_preset("shader_lut", preset);
    qmtest::make_special_file(special, dir + "/lut.png");
    const Outcome r = run_frames(dir);
    if (no_opengl(r)) QM_NO_DISPLAY("no OpenGL 3.3 with the offscreen driver:\n" + r.out);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Unable to read PNG 'lut.png': " + std::string(special.reason) + "\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("exit: RUN_FRAMES reached after 30 frames"), std::string::npos) << r.out;
  }
  // And a SIGTERM while it starts, with a FIFO there, ends it.
  const std::string dir = folder_with_preset("shader_lut_term", preset);
  qmtest::make_special_file(qmtest::kSpecialFiles[0], dir + "/lut.png");
  const Outcome t = run_until_sigterm(dir, "window created", 0.0);
  EXPECT_EQ(t.status, 0) << t.out;
  EXPECT_NE(t.out.find("exit: SIGTERM"), std::string::npos) << t.out;
}

}  // namespace
