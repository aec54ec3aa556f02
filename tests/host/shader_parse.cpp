// Shader preset text rules without OpenGL: the preset file's keys and
// messages, lookup textures and parameters, single ".glsl" files, pass
// sources with includes (bounded) and pragmas, the stage strings.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/shader_preset.h"
#include "host/text.h"
#include "platform/gl_api.h"
#include "support/test_support.h"

namespace {

class ShaderParse : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = qmtest::make_temp_dir("shader_parse"); }
  std::string put(const std::string &name, const std::string &text) {
    std::string path = dir_ + "/" + name;
    EXPECT_TRUE(qmtest::write_file(path, text.data(), text.size()));
    return path;
  }
  // Parses a preset text and, when it had a pass count, reads the sources
  // named (files written before, none by default) before finishing the
  // keys; the messages printed go to *err.
  ShaderPreset *parse(const std::string &text, bool *ok, std::string *err,
                      const std::string &name = "p.glslp",
                      const std::vector<std::string> &sources = {}) {
    path_ = put(name, text);
    ShaderPreset *p = new ShaderPreset();
    testing::internal::CaptureStderr();
    *ok = shader_preset_parse(p, path_.c_str());
    if (*ok) {
      for (const std::string &source : sources) {
        TextBuf buf;
        shader_read_source(p, (dir_ + "/" + source).c_str(), &buf);
        free(buf.data);
      }
      shader_preset_finish_keys(p, path_.c_str());
    }
    *err = testing::internal::GetCapturedStderr();
    return p;
  }
  static void done(ShaderPreset *p) {
    shader_preset_free_text(p);
    delete p;
  }
  std::string dir_, path_;
};

TEST_F(ShaderParse, PassCountRules) {
  struct Case {
    const char *text;
    bool ok;
    int count;
    const char *message;  // %s is the path
  } cases[] = {
      {"shaders = 2\n", true, 2, ""},
      {"# comment\n\n  shaders=\"20\"  \n", true, 20, ""},
      {"scale0 = 2\nshaders = 1\n", false, 0, "%s:1: Expecting 'shaders'\n"},
      {"Shaders = 1\n", false, 0, "%s:1: Expecting 'shaders'\n"},
      // Keys may come in any order after it, but the pass count comes first.
      {"LUT = lut.png\nshaders = 1\ntextures = LUT\n", false, 0, "%s:1: Expecting 'shaders'\n"},
      {"parameters = GAIN\nshaders = 1\n", false, 0, "%s:1: Expecting 'shaders'\n"},
      // A pass count that is no count from 1 to 20 is named as such.
      {"shaders = 0\n", false, 0, "%s:1: Expecting a pass count from 1 to 20 for 'shaders', not '0'\n"},
      {"shaders = -1\n", false, 0, "%s:1: Expecting a pass count from 1 to 20 for 'shaders', not '-1'\n"},
      {"shaders = 21\n", false, 0, "%s:1: Expecting a pass count from 1 to 20 for 'shaders', not '21'\n"},
      {"shaders = 99\n", false, 0, "%s:1: Expecting a pass count from 1 to 20 for 'shaders', not '99'\n"},
      {"shaders = many\n", false, 0, "%s:1: Expecting a pass count from 1 to 20 for 'shaders', not 'many'\n"},
      {"shaders = 2x\n", false, 0, "%s:1: Expecting a pass count from 1 to 20 for 'shaders', not '2x'\n"},
      {"shaders = 2.5\n", false, 0, "%s:1: Expecting a pass count from 1 to 20 for 'shaders', not '2.5'\n"},
      {"shaders = \"\"\n", false, 0, "%s:1: Expecting a pass count from 1 to 20 for 'shaders', not ''\n"},
      {"\n# x\nnonsense\nshaders = 1\n", true, 1, "%s:3: Expecting key=value\n"},
      {"", false, 0, ""},
  };
  for (const Case &c : cases) {
    bool ok;
    std::string err;
    ShaderPreset *p = parse(c.text, &ok, &err);
    EXPECT_EQ(ok, c.ok) << c.text;
    EXPECT_EQ(p->pass_count, c.count) << c.text;
    char want[512];
    snprintf(want, sizeof want, c.message, path_.c_str());
    EXPECT_EQ(err, want) << c.text;
    done(p);
  }
  // A file that cannot be read gives no passes; opening it says so.
  ShaderPreset *p = new ShaderPreset();
  EXPECT_FALSE(shader_preset_parse(p, (dir_ + "/absent.glslp").c_str()));
  EXPECT_FALSE(p->refused);
  done(p);
  char *resolved = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(shader_preset_open((dir_ + "/absent.glslp").c_str(), &resolved), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to read file '" + dir_ + "/absent.glslp'\n");
  // A refused one says why, and only that: the file was read.
  for (const char *count : {"0", "-1", "21", "99"}) {
    std::string bad = put("bad.glslp", std::string("shaders = ") + count + "\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(shader_preset_open(bad.c_str(), &resolved), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              bad + ":1: Expecting a pass count from 1 to 20 for 'shaders', not '" + count + "'\n");
    EXPECT_EQ(resolved, nullptr);
  }
}

TEST_F(ShaderParse, PassKeys) {
  bool ok;
  std::string err;
  ShaderPreset *p = parse(
      "shaders = 3\n"
      "shader0 = \"first pass.glsl\"   # quoted, with a blank\n"
      "shader1 = second.glsl\n"
      "filter_linear0 = true\n"
      "filter_linear1 = false\n"
      "filter_linear2 = fuzzy\n"
      "scale_type0 = Viewport\n"
      "scale0 = 2\n"
      "scale_type_x1 = SOURCE\n"
      "scale_type_y1 = absolute\n"
      "scale_x1 = 1.5\n"
      "scale_y1 = 240\n"
      "scale_type2 = stretched\n"
      "wrap_mode0 = REPEAT\n"
      "wrap_mode1 = clamp_to_edge\n"
      "wrap_mode2 = clamp\n"
      "mipmap_input0 = yes\n"
      "float_framebuffer1 = ON\n"
      "srgb_framebuffer2 = maybe\n"
      "frame_count_mod0 = 7\n"
      "alias0 = anything\n"
      "shader3 = beyond.glsl\n"
      "shader0x = odd.glsl\n",
      &ok, &err);
  ASSERT_TRUE(ok);
  ASSERT_EQ(p->pass_count, 3);
  const ShaderPass &a = p->passes[1], &b = p->passes[2], &c = p->passes[3];
  EXPECT_STREQ(a.path, "first pass.glsl");
  EXPECT_STREQ(b.path, "second.glsl");
  EXPECT_EQ(c.path, nullptr);
  EXPECT_EQ(a.filter, uint32_t(GL_LINEAR));
  EXPECT_EQ(b.filter, uint32_t(GL_NEAREST));
  EXPECT_EQ(c.filter, uint32_t(GL_NEAREST));
  EXPECT_EQ(a.scale_type_x, kScaleViewport);
  EXPECT_EQ(a.scale_type_y, kScaleViewport);
  EXPECT_EQ(a.scale_x, 2.0f);
  EXPECT_EQ(a.scale_y, 2.0f);
  EXPECT_EQ(b.scale_type_x, kScaleSource);
  EXPECT_EQ(b.scale_type_y, kScaleAbsolute);
  EXPECT_EQ(b.scale_x, 1.5f);
  EXPECT_EQ(b.scale_y, 240.0f);
  EXPECT_EQ(c.scale_type_x, kScaleNone);
  EXPECT_EQ(c.scale_x, 1.0f);
  EXPECT_EQ(a.wrap_mode, uint32_t(GL_REPEAT));
  EXPECT_EQ(b.wrap_mode, uint32_t(GL_CLAMP_TO_EDGE));
  EXPECT_EQ(c.wrap_mode, uint32_t(GL_CLAMP));
  EXPECT_EQ(p->passes[0].wrap_mode, uint32_t(GL_CLAMP_TO_BORDER));
  EXPECT_EQ(a.mipmap_input, 1);
  EXPECT_EQ(b.float_framebuffer, 1);
  EXPECT_EQ(c.srgb_framebuffer, 0);
  EXPECT_EQ(a.frame_count_mod, 7u);
  EXPECT_EQ(b.frame_count_mod, 0u);
  EXPECT_EQ(err, path_ + ":22: Unknown key 'shader3'\n" + path_ + ":23: Unknown key 'shader0x'\n");
  done(p);
}

TEST_F(ShaderParse, WrapModeNames) {
  EXPECT_EQ(shader_wrap_mode("repeat"), uint32_t(GL_REPEAT));
  EXPECT_EQ(shader_wrap_mode("Clamp_To_Edge"), uint32_t(GL_CLAMP_TO_EDGE));
  EXPECT_EQ(shader_wrap_mode("CLAMP"), uint32_t(GL_CLAMP));
  EXPECT_EQ(shader_wrap_mode("clamp_to_border"), uint32_t(GL_CLAMP_TO_BORDER));
  EXPECT_EQ(shader_wrap_mode(""), uint32_t(GL_CLAMP_TO_BORDER));
  EXPECT_EQ(shader_wrap_mode("mirrored_repeat"), uint32_t(GL_MIRRORED_REPEAT));
  EXPECT_EQ(shader_wrap_mode("Mirrored_Repeat"), uint32_t(GL_MIRRORED_REPEAT));
  EXPECT_EQ(shader_wrap_mode("mirrored"), uint32_t(GL_CLAMP_TO_BORDER));
}

TEST_F(ShaderParse, LookupTextures) {
  bool ok;
  std::string err;
  ShaderPreset *p = parse(
      "shaders = 1\n"
      "textures = a;ab; t2 ;t3;t4;t5;t6;t7;t8;t9;t10;\n"
      "a = a.png\n"
      "ab = ab.png\n"
      "ab_linear = true\n"
      "ab_wrap_mode = repeat\n"
      "a_mipmap = 1\n"
      "t2 = \"two.png\"\n"
      "t10 = ten.png\n",
      &ok, &err);
  ASSERT_TRUE(ok);
  ASSERT_EQ(p->texture_count, 10);  // the 11th name is dropped
  EXPECT_STREQ(p->textures[0].name, "a");
  EXPECT_STREQ(p->textures[0].path, "a.png");
  EXPECT_EQ(p->textures[0].mipmap, 1);
  EXPECT_EQ(p->textures[0].filter, uint32_t(GL_NEAREST));
  EXPECT_EQ(p->textures[0].wrap_mode, uint32_t(GL_CLAMP_TO_BORDER));
  // "ab" is not taken by "a" (other ending): it reaches texture "ab".
  EXPECT_STREQ(p->textures[1].name, "ab");
  EXPECT_STREQ(p->textures[1].path, "ab.png");
  EXPECT_EQ(p->textures[1].filter, uint32_t(GL_LINEAR));
  EXPECT_EQ(p->textures[1].wrap_mode, uint32_t(GL_REPEAT));
  EXPECT_STREQ(p->textures[2].name, "t2");
  EXPECT_STREQ(p->textures[2].path, "two.png");
  EXPECT_STREQ(p->textures[9].name, "t9");
  // t10 was dropped, so its key is unknown.
  EXPECT_EQ(err, path_ + ":9: Unknown key 't10'\n");
  done(p);
}

TEST_F(ShaderParse, ParameterPrecedenceAndClamping) {
  bool ok;
  std::string err;
  ShaderPreset *p = parse(
      "shaders = 1\n"
      "shader0 = pass.glsl\n"
      "parameters = GAIN;BIAS\n"
      "GAIN = 5.0\n"
      "BIAS = -3\n"
      "OTHER = 1\n",
      &ok, &err);
  ASSERT_TRUE(ok);
  EXPECT_EQ(err, path_ + ":6: Unknown key 'OTHER'\n");
  ASSERT_EQ(p->parameters.size(), 2u);
  EXPECT_EQ(p->parameters[0].preset_set, 1);
  EXPECT_EQ(p->parameters[0].value, 5.0f);
  std::string src = put("pass.glsl",
                        "   #pragma parameter GAIN \"Gain of it\" 1.0 0.0 2.0 0.1\n"
                        "#pragma parameter BIAS \"Bias\" 0.25 -1.0 1.0\n"
                        "#pragma parameter FRESH \"Fresh one\" 0.75 0.0 1.0\n"
                        "#pragma parameter LOW \"Low\" -4 -2 2\n"
                        "void main() {}\n");
  TextBuf buf;
  shader_read_source(p, src.c_str(), &buf);
  std::string text(buf.data, buf.size);
  free(buf.data);
  // Pragma lines are not part of the source; each leaves an empty line, so
  // the compiler's line numbers stay the file's.
  EXPECT_EQ(text, "\n\n\n\nvoid main() {}\n");
  ASSERT_EQ(p->parameters.size(), 4u);
  EXPECT_EQ(p->parameters[0].value, 5.0f);  // the preset's value wins over the pragma's
  EXPECT_EQ(p->parameters[0].minimum, 0.0f);
  EXPECT_EQ(p->parameters[0].maximum, 2.0f);
  EXPECT_EQ(p->parameters[2].value, 0.75f);
  shader_params_clamp(p);
  EXPECT_EQ(p->parameters[0].value, 2.0f);   // still clamped into the pragma's range
  EXPECT_EQ(p->parameters[1].value, -1.0f);  // below the minimum
  EXPECT_EQ(p->parameters[2].value, 0.75f);
  EXPECT_EQ(p->parameters[3].value, -2.0f);
  EXPECT_STREQ(p->parameters[3].name, "LOW");
  EXPECT_EQ(shader_param_add(p, "BIAS"), &p->parameters[1]);
  done(p);
}

// The preset's keys in another order: a texture's keys before the list of
// textures, parameter values before the parameter list or without one (taken
// once the pass's pragmas are read), keys of the format this program does not
// use. Only the keys nothing took are reported, in line order.
TEST_F(ShaderParse, KeysInAnyOrder) {
  put("pass.glsl",
      "#pragma parameter CURVATURE_X \"Curvature\" 0.1 0.0 1.0 0.05\n"
      "#pragma parameter blurGain \"Blur gain\" 0.2 0.0 1.0\n"
      "#pragma parameter g_in \"Gamma in\" 2.4 1.0 3.0\n"
      "void main() {}\n");
  bool ok;
  std::string err;
  ShaderPreset *p = parse(
      "shaders = 2\n"
      "nes_lut_linear = true\n"          // 2: before the textures line
      "nes_lut = \"pal lut.png\"\n"
      "nes_lut_wrap_mode = repeat\n"
      "CURVATURE_X = 0.25\n"             // 5: a pragma's parameter, no list
      "mask_mipmap = 1\n"
      "filter_linear1 = true\n"
      "feedback_pass = 0\n"              // 8: the format's, not used here
      "texture_wrap_mode0 = repeat\n"
      "texture_wrap_mode2 = repeat\n"    // 10: beyond the passes
      "blurGain = 0.75\n"
      "GAIN = 0.5\n"                     // 12: listed further down
      "shader1 = pass.glsl\n"
      "NOTHING = 1\n"                    // 14: nothing takes it
      "textures = nes_lut;mask\n"
      "mask = mask.png\n"
      "shader0 = pass.glsl\n"
      "parameters = GAIN\n"
      "g_in = 2.2\n",
      &ok, &err, "p.glslp", {"pass.glsl", "pass.glsl"});
  ASSERT_TRUE(ok);
  ASSERT_EQ(p->pass_count, 2);
  EXPECT_STREQ(p->passes[1].path, "pass.glsl");
  EXPECT_STREQ(p->passes[2].path, "pass.glsl");
  EXPECT_EQ(p->passes[2].filter, uint32_t(GL_LINEAR));
  EXPECT_EQ(p->passes[1].wrap_mode, uint32_t(GL_CLAMP_TO_BORDER));  // texture_wrap_mode0 is not wrap_mode0
  ASSERT_EQ(p->texture_count, 2);
  EXPECT_STREQ(p->textures[0].name, "nes_lut");
  EXPECT_STREQ(p->textures[0].path, "pal lut.png");
  EXPECT_EQ(p->textures[0].filter, uint32_t(GL_LINEAR));
  EXPECT_EQ(p->textures[0].wrap_mode, uint32_t(GL_REPEAT));
  EXPECT_STREQ(p->textures[1].path, "mask.png");
  EXPECT_EQ(p->textures[1].mipmap, 1);
  struct Want {
    const char *name;
    float value;
  } wants[] = {{"GAIN", 0.5f}, {"CURVATURE_X", 0.25f}, {"blurGain", 0.75f}, {"g_in", 2.2f}};
  ASSERT_EQ(p->parameters.size(), 4u);
  for (const Want &w : wants) {
    const ShaderParameter *got = nullptr;
    for (const ShaderParameter &q : p->parameters)
      if (!strcmp(q.name, w.name)) got = &q;
    ASSERT_NE(got, nullptr) << w.name;
    EXPECT_EQ(got->value, w.value) << w.name;
    EXPECT_EQ(got->preset_set, 1) << w.name;
  }
  EXPECT_EQ(err, path_ + ":10: Unknown key 'texture_wrap_mode2'\n" + path_ + ":14: Unknown key 'NOTHING'\n");
  EXPECT_TRUE(p->keys.empty());
  done(p);

  // Without the pass sources read, the values of the pragmas' parameters
  // have nothing to go to.
  p = parse("shaders = 1\nCURVATURE_X = 0.25\nfeedback_pass = 1\n", &ok, &err);
  ASSERT_TRUE(ok);
  EXPECT_EQ(err, path_ + ":2: Unknown key 'CURVATURE_X'\n");
  EXPECT_TRUE(p->parameters.empty());
  done(p);
}

// The version line a stage compiles with: the source's own when only blank,
// comment and "#line" lines come before it (a blank after '#' too), moved
// first and blanked where it stood. After the defines, a "#line" gives the
// source's lines their own numbers again: the next line's number, or one
// less before GLSL 3.30, where the line itself takes the number.
TEST_F(ShaderParse, VersionLineAfterLeadingComments) {
  const std::string vertex = "#define VERTEX\n#define PARAMETER_UNIFORM\n";
  struct Case {
    const char *source;
    std::string compiled;  // what the vertex stage is given, all strings joined
  } cases[] = {
      {"/* Licence: a few\n   lines of it */\n#version 120\nvoid main() {}\n",
       "#version 120\n" + vertex + "#line 0\n/* Licence: a few\n   lines of it */\n\nvoid main() {}\n"},
      {"// one\n//two\n\n  \t#version 130 // trailing\nx;\n",
       "#version 130 // trailing\n" + vertex + "#line 0\n// one\n//two\n\n  \t\nx;\n"},
      {"/* a */ /* b\n*/ #version 130\nx;", "#version 130\n" + vertex + "#line 0\n/* a */ /* b\n*/ \nx;"},
      {"// no line feed after it\n#version 130", "#version 130\n" + vertex + "#line 0\n// no line feed after it\n"},
      {"#version 130\nx;\n", "#version 130\n" + vertex + "#line 1\nx;\n"},
      {"#version 330 core\nx;\n", "#version 330 core\n" + vertex + "#line 2\nx;\n"},
      {"// c\n#version 330\nx;\n", "#version 330\n" + vertex + "#line 1\n// c\n\nx;\n"},
      {"#version 300 es\nx;\n", "#version 300 es\n" + vertex + "#line 2\nx;\n"},
      {"#version 100\nx;\n", "#version 100\n" + vertex + "#line 2\nx;\n"},
      // A blank between '#' and the word is still the version line.
      {"# version 130\nx;\n", "# version 130\n" + vertex + "#line 1\nx;\n"},
      {"#\t version 330\nx;\n", "#\t version 330\n" + vertex + "#line 2\nx;\n"},
      // After the line an included file's text starts with.
      {"#line 1 1\n#version 120\nx;\n", "#version 120\n" + vertex + "#line 0\n#line 1 1\n\nx;\n"},
      // Not the source's own version: something else first, or inside a comment.
      {"int x;\n#version 130\n", "#version 330\n" + vertex + "#line 1\nint x;\n#version 130\n"},
      {"// #version 120\nx;\n", "#version 330\n" + vertex + "#line 1\n// #version 120\nx;\n"},
      {"/* never closed\n#version 130\n", "#version 330\n" + vertex + "#line 1\n/* never closed\n#version 130\n"},
      {"#versions 130\n", "#version 330\n" + vertex + "#line 1\n#versions 130\n"},
      {"/", "#version 330\n" + vertex + "#line 1\n/"},
      {"", "#version 330\n" + vertex + "#line 1\n"},
  };
  for (const Case &c : cases) {
    ShaderStageText text;
    shader_stage_strings(false, c.source, strlen(c.source), &text);
    std::string joined;
    for (int k = 0; k < kShaderStageParts; k++) {
      ASSERT_GE(text.lengths[k], 0) << c.source;
      joined.append(text.parts[k], size_t(text.lengths[k]));
    }
    EXPECT_EQ(joined, c.compiled) << c.source;
  }
}

TEST_F(ShaderParse, SingleGlslFile) {
  std::string path = put("one.glsl", "#version 130\nvoid main() {}\n");
  char *resolved = nullptr;
  ShaderPreset *p = shader_preset_open(path.c_str(), &resolved);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->pass_count, 1);
  EXPECT_STREQ(p->passes[1].path, path.c_str());
  EXPECT_TRUE(p->single_file);
  EXPECT_STREQ(resolved, path.c_str());
  free(resolved);
  done(p);
  // ".GLSL" is no single file (case counts): it is read as a preset.
  std::string upper = put("two.GLSL", "void main() {}\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(shader_preset_open(upper.c_str(), &resolved), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Unable to read file '" + upper + "'"), std::string::npos) << err;

  ShaderStageText t;
  const char with[] = "#version 130\nvoid main() {}\n";
  shader_stage_strings(false, with, strlen(with), &t);
  EXPECT_EQ(std::string(t.parts[0], t.lengths[0]), "#version 130\n");
  EXPECT_EQ(std::string(t.parts[1], t.lengths[1]), "#define VERTEX\n#define PARAMETER_UNIFORM\n#line 1\n");
  EXPECT_EQ(std::string(t.parts[2], t.lengths[2]), "void main() {}\n");
  EXPECT_EQ(t.lengths[3], 0);
  const char without[] = "void main() {}\n";
  shader_stage_strings(true, without, strlen(without), &t);
  EXPECT_EQ(std::string(t.parts[0], t.lengths[0]), "#version 330\n");
  EXPECT_EQ(std::string(t.parts[1], t.lengths[1]), "#define FRAGMENT\n#define PARAMETER_UNIFORM\n#line 1\n");
  EXPECT_EQ(std::string(t.parts[2], t.lengths[2]), without);
  EXPECT_EQ(t.lengths[3], 0);
}

TEST_F(ShaderParse, IncludesAreFollowedAndBounded) {
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0777), 0);
  put("sub/b.inc", "  int b;\n#include c.inc\n");
  put("sub/c.inc", "int c;");
  std::string a = put("a.glsl", "int a1;\n\t#include \"sub/b.inc\"\nint a2;\n");
  ShaderPreset p;
  TextBuf buf;
  shader_read_source(&p, a.c_str(), &buf);
  // Each included file's lines numbered as its own (source strings 1, 2 in
  // the order read), the includer's again after it.
  EXPECT_EQ(std::string(buf.data, buf.size),
            "int a1;\n#line 1 1\nint b;\n#line 1 2\nint c;\n#line 3 1\n#line 3 0\nint a2;\n");
  EXPECT_FALSE(p.read_failed);
  free(buf.data);

  // An include of a missing file says so and goes on.
  std::string m = put("m.glsl", "x;\n#include nothere.inc\ny;\n");
  buf = TextBuf{};
  testing::internal::CaptureStderr();
  shader_read_source(&p, m.c_str(), &buf);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unable to read file '" + dir_ + "/nothere.inc'\n");
  EXPECT_EQ(std::string(buf.data, buf.size), "x;\n\ny;\n");
  free(buf.data);

  // A file that includes itself (through another) stops at the depth limit.
  std::string self = put("self.glsl", "s;\n#include other.glsl\n");
  put("other.glsl", "o;\n#include self.glsl\n");
  ShaderPreset q;
  buf = TextBuf{};
  testing::internal::CaptureStderr();
  shader_read_source(&q, self.c_str(), &buf);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(q.read_failed);
  EXPECT_NE(err.find("deeper than 16"), std::string::npos) << err;
  EXPECT_NE(err.find(dir_ + "/"), std::string::npos) << err;
  // Each level's line and the two "#line" lines around its include.
  EXPECT_LE(buf.size, 17u * (3 + 2 * sizeof "#line 17 17\n"));
  free(buf.data);
  // Includes that fan out within the depth limit (each of 16 levels includes
  // the next three times: 3^15 reads) stop at the read budget, at once.
  for (int k = 0; k < 16; k++) {
    const std::string next = "fan" + std::to_string(k + 1) + ".glsl";
    put("fan" + std::to_string(k) + ".glsl",
        k == 15 ? "f;\n" : "f;\n#include " + next + "\n#include " + next + "\n#include " + next + "\n");
  }
  std::string fan = dir_ + "/fan0.glsl";
  ShaderPreset r;
  buf = TextBuf{};
  testing::internal::CaptureStderr();
  shader_read_source(&r, fan.c_str(), &buf);
  err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.read_failed);
  EXPECT_NE(err.find("Shader includes read more than 1024 files"), std::string::npos) << err;
  free(buf.data);
  // Loading such a pass fails cleanly (no OpenGL needed to get there).
  std::string preset = put("cycle.glslp", "shaders = 1\nshader0 = self.glsl\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(shader_preset_load(preset.c_str()), nullptr);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Couldn't read shader in file '" + dir_ + "/self.glsl'\n"), std::string::npos)
      << err;

  // Unreadable pass source.
  testing::internal::CaptureStderr();
  buf = TextBuf{};
  shader_read_source(&q, (dir_ + "/none.glsl").c_str(), &buf);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to read file '" + dir_ + "/none.glsl'\n");
  EXPECT_EQ(buf.size, 0u);
}

TEST_F(ShaderParse, LoadFailuresBeforeAnyProgram) {
  std::string missing = put("missing.glslp", "shaders = 2\nshader1 = x.glsl\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(shader_preset_load(missing.c_str()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "shader0 attribute missing\n");
  std::string empty = put("empty.glslp", "shaders = 1\nshader0 = empty.glsl\n");
  put("empty.glsl", "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(shader_preset_load(empty.c_str()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Couldn't read shader in file '" + dir_ + "/empty.glsl'\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(shader_preset_load((dir_ + "/absent.glslp").c_str()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unable to read file '" + dir_ + "/absent.glslp'\n");
}

TEST_F(ShaderParse, AssetsPathsPreferTheProgramFolder) {
  char *base = SDL_GetBasePath();
  ASSERT_NE(base, nullptr);
  std::string root = base;
  SDL_free(base);
  std::string name = "assets/shaders/qm_test_" + std::to_string(getpid()) + ".glsl";
  // Beneath the working folder only: used unchanged.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  ASSERT_EQ(mkdir("assets", 0777), 0);
  ASSERT_EQ(mkdir("assets/shaders", 0777), 0);
  put(name, "void main() {}\n");
  char *resolved = nullptr;
  ShaderPreset *p = shader_preset_open(name.c_str(), &resolved);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(resolved, name.c_str());
  free(resolved);
  done(p);
  // Beneath the program's folder: that one wins.
  std::string under = root + name;
  mkdir((root + "assets").c_str(), 0777);
  mkdir((root + "assets/shaders").c_str(), 0777);
  ASSERT_TRUE(qmtest::write_file(under, "void main() {}\n", 15));
  p = shader_preset_open(name.c_str(), &resolved);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(resolved, under.c_str());
  EXPECT_STREQ(p->passes[1].path, under.c_str());
  free(resolved);
  done(p);
  unlink(under.c_str());
  rmdir((root + "assets/shaders").c_str());  // only when empty
  rmdir((root + "assets").c_str());
}

// A key given twice counts the last time, whichever key it is; a number
// with text after it is refused with its line (a pass count refuses the
// preset, any other number is skipped).
TEST_F(ShaderParse, KeysGivenTwiceTakeTheLast) {
  put("p.glsl", "#pragma parameter GAIN \"Gain\" 0.5 0.0 4.0\nvoid main() {}\n");
  bool ok;
  std::string err;
  ShaderPreset *p = parse(
      "shaders = 1\n"
      "shaders = 2\n"                 // the count
      "shader0 = a.glsl\n"
      "shader0 = p.glsl\n"            // a pass key
      "shader1 = p.glsl\n"
      "scale0 = 2\n"
      "scale0 = 3\n"
      "textures = x;y\n"
      "textures = lut\n"              // the list of textures
      "lut = one.png\n"
      "lut = two.png\n"               // a texture's key
      "parameters = P;Q\n"
      "parameters = R\n"              // the list of parameters
      "GAIN = 1\n"
      "GAIN = 2\n"                    // a parameter's value
      "R = 3\n",
      &ok, &err, "p.glslp", {"p.glsl"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(err, "");
  ASSERT_EQ(p->pass_count, 2);
  EXPECT_STREQ(p->passes[1].path, "p.glsl");
  EXPECT_STREQ(p->passes[2].path, "p.glsl");
  EXPECT_EQ(p->passes[1].scale_x, 3.0f);
  ASSERT_EQ(p->texture_count, 1);
  EXPECT_STREQ(p->textures[0].name, "lut");
  EXPECT_STREQ(p->textures[0].path, "two.png");
  ASSERT_EQ(p->parameters.size(), 2u);
  EXPECT_STREQ(p->parameters[0].name, "R");
  EXPECT_EQ(p->parameters[0].value, 3.0f);
  EXPECT_EQ(shader_param_find(p, "P"), nullptr);
  ASSERT_NE(shader_param_find(p, "GAIN"), nullptr);
  EXPECT_EQ(shader_param_find(p, "GAIN")->value, 2.0f);
  done(p);

  // A later pass count decides which pass keys exist.
  p = parse("shaders = 3\nshader2 = p.glsl\nshaders = 1\nshader0 = p.glsl\n", &ok, &err);
  ASSERT_TRUE(ok);
  EXPECT_EQ(p->pass_count, 1);
  EXPECT_EQ(err, path_ + ":2: Unknown key 'shader2'\n");
  done(p);
  p = parse("shaders = 2\nshader0 = p.glsl\nshaders = 2x\n", &ok, &err);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(p->refused);
  EXPECT_EQ(err, path_ + ":3: Expecting a pass count from 1 to 20 for 'shaders', not '2x'\n");
  done(p);

  struct Number {
    const char *line;
    const char *message;  // "" when taken
  } numbers[] = {
      {"scale0 = 2x", "Expecting a number for 'scale0', not '2x'"},
      {"scale_x0 = 1.5 px", "Expecting a number for 'scale_x0', not '1.5 px'"},
      {"scale_y0 = inf", "Expecting a number for 'scale_y0', not 'inf'"},
      {"scale_y0 = ", "Expecting a number for 'scale_y0', not ''"},
      {"scale_x0 = 1e3", ""},
      {"scale0 = \" .5\"", ""},
      {"frame_count_mod0 = 3.5", "Expecting a whole number for 'frame_count_mod0', not '3.5'"},
      {"frame_count_mod0 = -1", "Expecting a whole number for 'frame_count_mod0', not '-1'"},
      {"frame_count_mod0 = 4x", "Expecting a whole number for 'frame_count_mod0', not '4x'"},
      {"frame_count_mod0 = 4.0", ""},
      {"GAIN = 0.5x", "Expecting a number for 'GAIN', not '0.5x'"},
      {"GAIN = nan", "Expecting a number for 'GAIN', not 'nan'"},
  };
  for (const Number &n : numbers) {
    SCOPED_TRACE(n.line);
    p = parse(std::string("shaders = 1\nshader0 = p.glsl\n") + n.line + "\n", &ok, &err, "p.glslp", {"p.glsl"});
    ASSERT_TRUE(ok);
    EXPECT_EQ(err, *n.message ? path_ + ":3: " + n.message + "\n" : "");
    const ShaderPass &a = p->passes[1];
    const ShaderParameter *gain = shader_param_find(p, "GAIN");
    ASSERT_NE(gain, nullptr);
    if (*n.message) {
      // Skipped: the defaults stay.
      EXPECT_EQ(a.scale_x, 1.0f);
      EXPECT_EQ(a.scale_y, 1.0f);
      EXPECT_EQ(a.frame_count_mod, 0u);
      EXPECT_EQ(gain->value, 0.5f);
      EXPECT_EQ(gain->preset_set, 0);
    }
    done(p);
  }
  p = parse("shaders = 1\nscale_x0 = 1e3\nscale0 = \" .5\"\nframe_count_mod0 = 4.0\n", &ok, &err);
  ASSERT_TRUE(ok);
  EXPECT_EQ(p->passes[1].scale_x, 0.5f);
  EXPECT_EQ(p->passes[1].scale_y, 0.5f);
  EXPECT_EQ(p->passes[1].frame_count_mod, 4u);
  done(p);
  p = parse("shaders = 1\nscale_x0 = 1e3\n", &ok, &err);
  EXPECT_EQ(p->passes[1].scale_x, 1000.0f);
  done(p);
}

// The parameter list of a preset is found by name in one step per name (a
// list of 131,072 names, under the file cap, once took minutes), and more
// than 4,096 parameters, from the list or the passes' pragmas, refuse the
// preset with a message.
TEST_F(ShaderParse, ManyParametersAreCapped) {
  auto names = [](int from, int count) {
    std::string list;
    for (int i = from; i < from + count; i++) list += (list.empty() ? "q" : ";q") + std::to_string(i);
    return list;
  };
  put("pass.glsl", "#pragma parameter q0 \"known\" 1 0 2\n#pragma parameter extra \"one more\" 1 0 2\nx;\n");
  const std::string huge = put("huge.glslp", "shaders = 1\nshader0 = pass.glsl\nparameters = \"" +
                                                 names(0, 131072) + "\"\n");
  ASSERT_LT(qmtest::read_file(huge).size(), size_t(kInputTextCap));
  char *resolved = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(shader_preset_open(huge.c_str(), &resolved), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            huge + ":3: more than 4096 parameters; the preset is not loaded\n");

  // 4,096 are taken, each found where it is, and their values too.
  std::string values;
  for (int i = 0; i < 4096; i++) values += "q" + std::to_string(i) + " = " + std::to_string(i % 7) + "\n";
  bool ok;
  std::string err;
  ShaderPreset *p = parse("shaders = 1\nshader0 = pass.glsl\nparameters = " + names(0, 4096) + "\n" + values, &ok,
                          &err);
  ASSERT_TRUE(ok);
  EXPECT_EQ(err, "");
  ASSERT_EQ(p->parameters.size(), 4096u);
  for (int i = 0; i < 4096; i += 97) {
    const std::string name = "q" + std::to_string(i);
    ShaderParameter *q = shader_param_find(p, name.c_str());
    ASSERT_NE(q, nullptr) << name;
    EXPECT_EQ(q, &p->parameters[size_t(i)]);
    EXPECT_EQ(q->value, float(i % 7));
    EXPECT_EQ(shader_param_add(p, name.c_str()), q);
  }
  EXPECT_EQ(shader_param_add(p, "one_too_many"), nullptr);
  EXPECT_EQ(p->parameters.size(), 4096u);
  // A pass pragma naming a parameter the list does not have is one too many:
  // the pass is not read.
  TextBuf buf;
  testing::internal::CaptureStderr();
  shader_read_source(p, (dir_ + "/pass.glsl").c_str(), &buf);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            dir_ + "/pass.glsl:2: more than 4096 parameters; the preset is not loaded\n");
  EXPECT_TRUE(p->read_failed);
  free(buf.data);
  done(p);
  const std::string full = put("full.glslp", "shaders = 1\nshader0 = pass.glsl\nparameters = " + names(0, 4096) + "\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(shader_preset_load(full.c_str()), nullptr);  // refused before anything of OpenGL
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            dir_ + "/pass.glsl:2: more than 4096 parameters; the preset is not loaded\n"
                   "Couldn't read shader in file '" + dir_ + "/pass.glsl'\n");
  // 4,095 in the list leave room for the pass's one.
  const std::string room = put("room.glslp", "shaders = 1\nshader0 = pass.glsl\nparameters = " + names(0, 4095) + "\n");
  ShaderPreset *q = shader_preset_open(room.c_str(), &resolved);
  ASSERT_NE(q, nullptr);
  buf = TextBuf{};
  shader_read_source(q, (dir_ + "/pass.glsl").c_str(), &buf);
  EXPECT_FALSE(q->read_failed);
  EXPECT_EQ(q->parameters.size(), 4096u);
  free(buf.data);
  free(resolved);
  done(q);
}

// A quit signal stops a preset being read, whatever its length: the program
// is leaving.
TEST_F(ShaderParse, QuitSignalStopsTheReading) {
  static volatile sig_atomic_t quit = 1;
  const std::string preset = put("q.glslp", "shaders = 1\nshader0 = pass.glsl\n");
  put("pass.glsl", "x;\n");
  input_file_set_quit_flag(&quit);
  char *resolved = nullptr;
  testing::internal::CaptureStderr();
  ShaderPreset *p = shader_preset_open(preset.c_str(), &resolved);
  std::string err = testing::internal::GetCapturedStderr();
  input_file_set_quit_flag(nullptr);
  EXPECT_EQ(p, nullptr);
  EXPECT_NE(err.find(preset + ": interrupted"), std::string::npos) << err;
  p = shader_preset_open(preset.c_str(), &resolved);
  ASSERT_NE(p, nullptr);
  input_file_set_quit_flag(&quit);
  TextBuf buf;
  testing::internal::CaptureStderr();
  shader_read_source(p, (dir_ + "/pass.glsl").c_str(), &buf);
  err = testing::internal::GetCapturedStderr();
  input_file_set_quit_flag(nullptr);
  EXPECT_EQ(buf.size, 0u);
  EXPECT_NE(err.find(dir_ + "/pass.glsl: interrupted"), std::string::npos) << err;
  free(buf.data);
  free(resolved);
  done(p);
}

// Pass sources, included files and lookup textures named from the root are
// taken as they are; other names beside the file that names them.
TEST_F(ShaderParse, PathsFromTheRootAreTakenAsTheyAre) {
  struct Case {
    const char *from, *name, *want;
  } cases[] = {
      {"/a/b/p.glslp", "x.glsl", "/a/b/x.glsl"},
      {"/a/b/p.glslp", "../c/x.glsl", "/a/b/../c/x.glsl"},
      {"/a/b/p.glslp", "/c/x.glsl", "/c/x.glsl"},
      {"p.glslp", "x.glsl", "x.glsl"},
      {"d\\p.glslp", "x.glsl", "d\\x.glsl"},
      {"d\\p.glslp", "C:\\s\\x.glsl", "C:\\s\\x.glsl"},
      {"d/p.glslp", "\\\\server\\x.glsl", "\\\\server\\x.glsl"},
  };
  for (const Case &c : cases) {
    char *got = shader_resolve_path(c.from, c.name);
    EXPECT_STREQ(got, c.want) << c.from << " + " << c.name;
    free(got);
  }
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0777), 0);
  put("inc.h", "int i;\n");
  const std::string pass = put("sub/a.glsl", "int a;\n#include \"" + dir_ + "/inc.h\"\nint b;\n");
  ShaderPreset p;
  TextBuf buf;
  shader_read_source(&p, pass.c_str(), &buf);
  EXPECT_EQ(std::string(buf.data, buf.size), "int a;\n#line 1 1\nint i;\n#line 3 0\nint b;\n");
  free(buf.data);
}

// Before GLSL 3.30 a "#line N" line is itself line N: the lines around an
// included file are written one lower there.
TEST_F(ShaderParse, IncludeLinesFollowTheVersionsRule) {
  put("inc.h", "int i;\n");
  struct Case {
    const char *version;
    const char *want;
  } cases[] = {
      {"#version 120\n", "#version 120\nint a;\n#line 0 1\nint i;\n#line 3 0\nint b;\n"},
      {"#version 330\n", "#version 330\nint a;\n#line 1 1\nint i;\n#line 4 0\nint b;\n"},
      {"", "int a;\n#line 1 1\nint i;\n#line 3 0\nint b;\n"},
  };
  for (const Case &c : cases) {
    const std::string pass = put("a.glsl", std::string(c.version) + "int a;\n#include inc.h\nint b;\n");
    ShaderPreset p;
    TextBuf buf;
    shader_read_source(&p, pass.c_str(), &buf);
    EXPECT_EQ(std::string(buf.data, buf.size), c.want) << c.version;
    free(buf.data);
    // Appended to what the buffer held.
    buf = TextBuf{};
    text_buf_append(&buf, "held\n", 5);
    shader_read_source(&p, pass.c_str(), &buf);
    EXPECT_EQ(std::string(buf.data, buf.size), "held\n" + std::string(c.want)) << c.version;
    free(buf.data);
  }
}

}  // namespace
