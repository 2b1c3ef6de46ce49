// The back end's log: classed, levelled lines on standard error.
//
// Statements test the class's minimum level before anything is formatted, so
// a filtered statement costs one byte comparison and evaluates no argument
// into text:
//     LOG_ERROR(Render_Vulkan, "Failed to {}", what);
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include <fmt/format.h>

#include "common/enum_names.h"
#include "common/types.h"

namespace Common::Log {

// One list drives both the enum and the level names in VLog. VLog uses the level as an array
// position, so the values must start at 0 and rise by one in list order: Error is 4 and names[4]
// is "Error". The order is also the severity order that Admits compares, so a new level has to go
// where its severity belongs, with the values after it renumbered. Off comes last because it
// serves as a minimum above every level that has a LOG_ macro.
#define ZARN_LOG_LEVELS(X)                                                                         \
    X(Trace, 0) X(Debug, 1) X(Info, 2) X(Warning, 3) X(Error, 4) X(Critical, 5) X(Off, 6)
// The list must be defined above this line, and it has to stay defined afterwards because VLog
// expands it a second time for its names. The u8 underlying type is what keeps the test in front
// of a statement down to comparing single bytes.
ZARN_DEFINE_ENUM(Level, u8, ZARN_LOG_LEVELS)

// The numbering is fixed: classes nobody speaks under keep their place.
#define ZARN_LOG_CLASSES(X)                                                                        \
    X(Log, "Log")                                                                                  \
    X(Common, "Common")                                                                            \
    X(Common_Filesystem, "Common.Filesystem")                                                      \
    X(Common_Memory, "Common.Memory")                                                              \
    X(KeyManager, "KeyManager")                                                                    \
    X(Core, "Core")                                                                                \
    X(Core_Linker, "Core.Linker")                                                                  \
    X(Core_Devices, "Core.Devices")                                                                \
    X(Config, "Config")                                                                            \
    X(Debug, "Debug")                                                                              \
    X(Kernel, "Kernel")                                                                            \
    X(Kernel_Pthread, "Kernel.Pthread")                                                            \
    X(Kernel_Fs, "Kernel.Fs")                                                                      \
    X(Kernel_Vmm, "Kernel.Vmm")                                                                    \
    X(Kernel_Event, "Kernel.Event")                                                                \
    X(Kernel_Sce, "Kernel.Sce")                                                                    \
    X(Lib, "Lib")                                                                                  \
    X(Lib_LibcInternal, "Lib.LibcInternal")                                                        \
    X(Lib_Kernel, "Lib.Kernel")                                                                    \
    X(Lib_Pad, "Lib.Pad")                                                                          \
    X(Lib_SystemGesture, "Lib.SystemGesture")                                                      \
    X(Lib_GnmDriver, "Lib.GnmDriver")                                                              \
    X(Lib_SystemService, "Lib.SystemService")                                                      \
    X(Lib_UserService, "Lib.UserService")                                                          \
    X(Lib_VideoOut, "Lib.VideoOut")                                                                \
    X(Lib_CommonDlg, "Lib.CommonDlg")                                                              \
    X(Lib_MsgDlg, "Lib.MsgDlg")                                                                    \
    X(Lib_AudioOut, "Lib.AudioOut")                                                                \
    X(Lib_AudioIn, "Lib.AudioIn")                                                                  \
    X(Lib_Move, "Lib.Move")                                                                        \
    X(Lib_Net, "Lib.Net")                                                                          \
    X(Lib_NetCtl, "Lib.NetCtl")                                                                    \
    X(Lib_SaveData, "Lib.SaveData")                                                                \
    X(Lib_SaveDataDialog, "Lib.SaveDataDialog")                                                    \
    X(Lib_Ssl, "Lib.Ssl")                                                                          \
    X(Lib_Ssl2, "Lib.Ssl2")                                                                        \
    X(Lib_Http, "Lib.Http")                                                                        \
    X(Lib_Http2, "Lib.Http2")                                                                      \
    X(Lib_SysModule, "Lib.SysModule")                                                              \
    X(Lib_NpCommon, "Lib.NpCommon")                                                                \
    X(Lib_NpCommerce, "Lib.NpCommerce")                                                            \
    X(Lib_NpAuth, "Lib.NpAuth")                                                                    \
    X(Lib_NpManager, "Lib.NpManager")                                                              \
    X(Lib_NpMatching2, "Lib.NpMatching2")                                                          \
    X(Lib_NpSignaling, "Lib.NpSignaling")                                                          \
    X(Lib_NpScore, "Lib.NpScore")                                                                  \
    X(Lib_NpTrophy, "Lib.NpTrophy")                                                                \
    X(Lib_NpTus, "Lib.NpTus")                                                                      \
    X(Lib_NpUtility, "Lib.NpUtility")                                                              \
    X(Lib_NpWebApi, "Lib.NpWebApi")                                                                \
    X(Lib_NpWebApi2, "Lib.NpWebApi2")                                                              \
    X(Lib_NpProfileDialog, "Lib.NpProfileDialog")                                                  \
    X(Lib_NpSnsFacebookDialog, "Lib.NpSnsFacebookDialog")                                          \
    X(Lib_Screenshot, "Lib.Screenshot")                                                            \
    X(Lib_AppContent, "Lib.AppContent")                                                            \
    X(Lib_Rtc, "Lib.Rtc")                                                                          \
    X(Lib_Rudp, "Lib.Rudp")                                                                        \
    X(Lib_DiscMap, "Lib.DiscMap")                                                                  \
    X(Lib_Png, "Lib.Png")                                                                          \
    X(Lib_Jpeg, "Lib.Jpeg")                                                                        \
    X(Lib_PlayGo, "Lib.PlayGo")                                                                    \
    X(Lib_PlayGoDialog, "Lib.PlayGoDialog")                                                        \
    X(Lib_Random, "Lib.Random")                                                                    \
    X(Lib_Usbd, "Lib.Usbd")                                                                        \
    X(Lib_Ajm, "Lib.Ajm")                                                                          \
    X(Lib_ErrorDialog, "Lib.ErrorDialog")                                                          \
    X(Lib_ImeDialog, "Lib.ImeDialog")                                                              \
    X(Lib_InvitationDialog, "Lib.InvitationDialog")                                                \
    X(Lib_AvPlayer, "Lib.AvPlayer")                                                                \
    X(Lib_Ngs2, "Lib.Ngs2")                                                                        \
    X(Lib_Audio3d, "Lib.Audio3d")                                                                  \
    X(Lib_Ime, "Lib.Ime")                                                                          \
    X(Lib_GameLiveStreaming, "Lib.GameLiveStreaming")                                              \
    X(Lib_Remoteplay, "Lib.Remoteplay")                                                            \
    X(Lib_SharePlay, "Lib.SharePlay")                                                              \
    X(Lib_Fiber, "Lib.Fiber")                                                                      \
    X(Lib_Vdec2, "Lib.Vdec2")                                                                      \
    X(Lib_Vdecsw, "Lib.Vdecsw")                                                                    \
    X(Lib_Videodec, "Lib.Videodec")                                                                \
    X(Lib_VideoRecording, "Lib.VideoRecording")                                                    \
    X(Lib_Voice, "Lib.Voice")                                                                      \
    X(Lib_RazorCpu, "Lib.RazorCpu")                                                                \
    X(Lib_Mouse, "Lib.Mouse")                                                                      \
    X(Lib_Keyboard, "Lib.Keyboard")                                                                \
    X(Lib_WebBrowserDialog, "Lib.WebBrowserDialog")                                                \
    X(Lib_NpParty, "Lib.NpParty")                                                                  \
    X(Lib_NpPartner, "Lib.NpPartner")                                                              \
    X(Lib_Zlib, "Lib.Zlib")                                                                        \
    X(Lib_Hmd, "Lib.Hmd")                                                                          \
    X(Lib_HmdSetupDialog, "Lib.HmdSetupDialog")                                                    \
    X(Lib_SigninDialog, "Lib.SigninDialog")                                                        \
    X(Lib_Camera, "Lib.Camera")                                                                    \
    X(Lib_CompanionHttpd, "Lib.CompanionHttpd")                                                    \
    X(Lib_CompanionUtil, "Lib.CompanionUtil")                                                      \
    X(Lib_ContentExport, "Lib.ContentExport")                                                      \
    X(Lib_VrTracker, "Lib.VrTracker")                                                              \
    X(Lib_Font, "Lib.Font")                                                                        \
    X(Lib_FontFt, "Lib.FontFt")                                                                    \
    X(Frontend, "Frontend")                                                                        \
    X(NpHandler, "NpHandler")                                                                      \
    X(Render, "Render")                                                                            \
    X(Render_Vulkan, "Render.Vulkan")                                                              \
    X(Render_Recompiler, "Render.Recompiler")                                                      \
    X(OstraneNet, "OstraneNet")                                                                    \
    X(ImGui, "ImGui")                                                                              \
    X(Loader, "Loader")                                                                            \
    X(Input, "Input")                                                                              \
    X(Tty, "Tty")

#define ZARN_LOG_DETAIL_CLASS(name, text) name,
enum class Class : u8 { ZARN_LOG_CLASSES(ZARN_LOG_DETAIL_CLASS) Count };
#undef ZARN_LOG_DETAIL_CLASS

// The enumerators carry no explicit values, so Count lands one past the last class and equals the
// number of classes. It sizes the array of minimum levels, while the name tables have ClassCount +
// 1 entries to give Count a name too. Count must therefore stay the last enumerator, and it may be
// passed to NameOf but not used as an index into g_class_levels.
constexpr std::size_t ClassCount = static_cast<std::size_t>(Class::Count);
// Adding or removing a class stops the build here until the number is changed as well, which makes
// a change of the numbering a deliberate step. Only the count is checked: two entries that trade
// places still give 108, so the order of the list has to be kept by hand. As Class is stored in a
// u8, Count can be at most 255.
static_assert(ClassCount == 108);

// Written once by the log's static initialiser, read-only afterwards. It
// starts at Warning so that statements of other static initialisers that run
// first are filtered as by default.
extern std::array<Level, ClassCount> g_class_levels;

// The display name of a class; "Count" for Count, "Unknown" past it.
std::string_view NameOf(Class log_class);

// The part of a statement that does not depend on its argument types, so the templates stay small
// and the formatting, path trimming and locking exist once. It writes without testing the level.
// The arguments arrive as a view and must stay alive until the call returns. The file name must be
// a terminated, non-null string, since it is searched for its last separator. A direct caller also
// gives up the compile-time check of the format string that Log provides; a mismatch then throws
// fmt::format_error while the message is built.
void VLog(Class log_class, Level level, const char* file, int line, const char* function,
          fmt::string_view format, fmt::format_args args);

// Does not test the level: the statements do that before calling.
template <typename... Args>
void Log(Class log_class, Level level, const char* file, int line, const char* function,
         fmt::format_string<Args...> format, Args&&... args) {
    // The arguments are passed on as named lvalues and not forwarded, because
    // fmt::make_format_args only refers to them. The store it returns is a temporary that lives
    // until the end of this full expression, which is long enough: VLog turns it into a string
    // before it returns. Keeping the store in a variable of a longer life, or handing it to
    // another thread, would leave it pointing at dead arguments.
    VLog(log_class, level, file, line, function, format, fmt::make_format_args(args...));
}

// Standard error is unbuffered: nothing to do.
void Flush();

// The gate in front of each LOG_ statement. It is inline and takes no lock, so a filtered
// statement pays for one array read and one comparison. That works because the levels are settled
// during static initialisation; code that changed them later, while other threads log, would need
// synchronisation that is absent here.
inline bool Admits(Class log_class, Level level) {
    // The stored value is a minimum and is itself admitted. With a minimum of Warning (3), an Info
    // statement gives 3 <= 2 and is dropped, while a Warning gives 3 <= 3 and passes. With Off (6)
    // even Critical fails, as 6 <= 5 is false. The index is not checked, so the class must be
    // below Count.
    return g_class_levels[static_cast<std::size_t>(log_class)] <= level;
}

} // namespace Common::Log

// Class and level are bare enumerator names that the macro qualifies itself, so neither can be a
// runtime variable; code that picks them at run time has to call Admits and Log directly. The
// format string and its arguments stand inside the if, so a filtered statement does not evaluate
// them at all, and an argument must not have a side effect the program relies on. It is a macro so
// that file, line and function name are those of the statement. The do-while makes it a single
// statement that needs its semicolon and sits correctly between an unbraced if and its else.
#define ZARN_LOG_AT(log_class, level, ...)                                                         \
    do {                                                                                           \
        if (::Common::Log::Admits(::Common::Log::Class::log_class, ::Common::Log::Level::level)) { \
            ::Common::Log::Log(::Common::Log::Class::log_class, ::Common::Log::Level::level,       \
                               __FILE__, __LINE__, __func__, __VA_ARGS__);                         \
        }                                                                                          \
    } while (0)

// Level 0, the lowest, so it passes only where the minimum is Trace itself, as with
// ZARN_GPU_LOG=trace. The arguments are still compiled in every build, so they must stay valid
// code even if nobody turns this level on.
#define LOG_TRACE(log_class, ...) ZARN_LOG_AT(log_class, Trace, __VA_ARGS__)
// Passes with a minimum of Trace or Debug. The level comes from the macro name and the class from
// the first argument, so the class that is also called Debug does not clash with it.
#define LOG_DEBUG(log_class, ...) ZARN_LOG_AT(log_class, Debug, __VA_ARGS__)
// The highest level that the default drops: with the minimum at Warning, 3 <= 2 is false and
// nothing is formatted.
#define LOG_INFO(log_class, ...) ZARN_LOG_AT(log_class, Info, __VA_ARGS__)
// The lowest level that appears when ZARN_GPU_LOG is unset or holds an unknown word.
#define LOG_WARNING(log_class, ...) ZARN_LOG_AT(log_class, Warning, __VA_ARGS__)
// Only reports: control goes on after the statement, so the caller still has to return or recover
// by itself, as SetUserPath does after logging a path that is not a directory.
#define LOG_ERROR(log_class, ...) ZARN_LOG_AT(log_class, Error, __VA_ARGS__)
// The highest level with a macro, dropped only where the minimum is Off. It does not end the
// program.
#define LOG_CRITICAL(log_class, ...) ZARN_LOG_AT(log_class, Critical, __VA_ARGS__)
