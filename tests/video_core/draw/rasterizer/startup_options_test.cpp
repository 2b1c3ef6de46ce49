// What the presenter hands the draw path's reader: the diagnostics' dump
// directory and the runtime's title resolution, which win over the
// environment's copies of those switches (each is read once, elsewhere).
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "video_core/draw/rasterizer.h"

namespace {

TEST(RasterizerStartup, HandedReadingsReachTheDumpsAndTheTitleFixes) {
    setenv("ZARN_FH3_MOVIE_FIX", "1", 1);
    setenv("ZARN_DUMP_DIR", "/from/the/environment", 1);
    setenv("ZARN_FH3_RES", "1280x720", 1);
    testing::internal::CaptureStdout();
    const Vulkan::RasterizerOptions options =
        Vulkan::ReadRasterizerOptions({"/handed/dumps", "2560x1440"});
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("ZARN_FH3_MOVIE_FIX");
    unsetenv("ZARN_DUMP_DIR");
    unsetenv("ZARN_FH3_RES");

    EXPECT_EQ(options.dumps.directory, "/handed/dumps");
    EXPECT_EQ(options.upscaler.dumps.directory, "/handed/dumps");
    const Shader::RecompilerOptions& recompiler = options.pipeline_cache.recompiler;
    EXPECT_EQ(recompiler.movie.width, 2560u);
    EXPECT_EQ(recompiler.movie.height, 1440u);
    EXPECT_FALSE(recompiler.dof_focus.On());
    EXPECT_NE(out.find("Shader recompiler: movie picture scaled to 2560x1440 "
                       "(ZARN_FH3_MOVIE_FIX)\n"),
              std::string::npos)
        << out;
}

} // namespace
