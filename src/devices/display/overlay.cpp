// The overlay drawn with Dear ImGui over the desktop: menu bar (Quit, CPU Usage, Display,
// About), the "System Status" window and the About notice. After the first fatal error the
// status window shows the error in red and the menu stays open: the error screen.
#include "devices/display/display.h"

#include "platform/linux/platform.h"
#include "vm/build_stamp.h"
#include "vm/codegen/codegen.h"
#include "vm/memory/memory.h"
#include "vm/process.h"
#include "vm/vm.h"
#include "vm/win32/object.h"

#include <backends/imgui_impl_sdl.h>
#include <backends/imgui_impl_sdlrenderer.h>
#include <imgui.h>

namespace ruk::vm {

namespace {

// Each call of display_draw_overlay builds and renders one ImGui frame, with widgets in it only
// while g_display.menu_open is set. display_open_menu and display_close_menu switch that flag,
// together with touch handling and fullscreen mode. Menu choices act at once on the code generator
// and the rotation, while About and Quit are only noted and handled later in the same frame. A
// fatal message blocks closing, which is what keeps the error screen up. The ImGui context and
// both of its backends must be set up before the first frame.
constexpr int narrow_window = 768;

// The index is the level handed to codegen_set_cpu_usage, so the order matters, and the menu
// loop's limit of 6 must match the number of names.
const char* const cpu_usage_names[] = {"Unlimited", "Very High", "High", "Middle", "Low", "Very Low"};
const char* const angle_names[] = {"0\xC2\xB0", "90\xC2\xB0", "180\xC2\xB0", "270\xC2\xB0"};

// Refreshes the copy of the safe area in g_display, from which the menu bar, the status window and
// the notice take their place. It has to run again after each switch of fullscreen mode, as the
// usable area may differ.
void read_safe_area()
{
    platform::platform_get_safe_area(&g_display.safe_x, &g_display.safe_y, &g_display.safe_width,
                                     &g_display.safe_height);
}

constexpr ImGuiWindowFlags fixed_window = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                          ImGuiWindowFlags_NoMove;

// The menu bar; returns whether "Quit" was chosen and gives the bar's height.
bool draw_menu_bar(float window_width, float font_scale, float* height)
{
    bool quit = false;
    // Position and size set this way apply to the next Begin only, so they must come before it and
    // be given again in every frame.
    ImGui::SetNextWindowPos(ImVec2(0.0f, static_cast<float>(g_display.safe_y)));
    ImGui::SetNextWindowSize(ImVec2(window_width, ImGui::GetFrameHeight()));
    ImGui::Begin("##MenuBar", nullptr, fixed_window | ImGuiWindowFlags_MenuBar);
    ImGui::SetWindowFontScale(font_scale);
    if (ImGui::BeginMenuBar()) {
        if (ImGui::MenuItem("Quit")) {
            quit = true;
        }
        if (ImGui::BeginMenu("CPU Usage")) {
            int current = codegen_get_cpu_usage();
            for (int level = 0; level < 6; ++level) {
                if (ImGui::MenuItem(cpu_usage_names[level], nullptr, level == current)) {
                    codegen_set_cpu_usage(level);
                }
            }
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Display")) {
            for (int quarter = 0; quarter < 4; ++quarter) {
                if (ImGui::MenuItem(angle_names[quarter], nullptr, g_display.current_angle == quarter * 90)) {
                    display_set_rotation(quarter * 90);
                }
            }
            ImGui::EndMenu();
        }
        const ImGuiStyle& style = ImGui::GetStyle();
        // Pushes the entry to the right edge by subtracting its text, the padding on both sides
        // and one spacing. With a window of 800, text of 40, padding 4 and spacing 8 it starts at
        // 744.
        ImGui::SetCursorPosX(window_width - (2.0f * style.FramePadding.x + ImGui::CalcTextSize("About").x) -
                             style.ItemSpacing.x);
        if (ImGui::MenuItem("About")) {
            // Only noted here, because ImGui ties a popup to the window it is opened in;
            // draw_about opens it after this window has ended.
            g_display.about_requested = 1;
        }
        ImGui::EndMenuBar();
    }
    *height = ImGui::GetWindowHeight();
    // ImGui wants an End for every Begin of a window, whatever Begin returned, whereas EndMenuBar
    // and EndMenu belong only to a begin that returned true.
    ImGui::End();
    return quit;
}

void draw_status(float window_width, float window_height, float top, float font_scale)
{
    ImGui::SetNextWindowPos(ImVec2(0.0f, top));
    // One pixel more than what is left below the bar: with a height of 600 and top 20 the window
    // is 581 high and ends at 601.
    ImGui::SetNextWindowSize(ImVec2(window_width, window_height - top + 1.0f));
    ImGui::Begin("System Status", nullptr, fixed_window);
    ImGui::SetWindowFontScale(font_scale);
    ImGui::Text("Build Date: %s", pondle_build_stamp);
    ImGui::Text("Status: %s (%u ms elapsed)", process_any_running() ? "Running" : "Stopped", g_display.elapsed);
    ImGui::Text("Frame Rate: %d fps", g_display.frame_rate);
    uint32_t page = memory_get_page_size();
    ImGui::Text("Memory Usage (Free/Reserve/Commit):\n  0x%08x / 0x%08x / 0x%08x", memory_get_free_pages() * page,
                memory_get_reserved_pages() * page, memory_get_committed_pages() * page);
    // The casts matter because %08x takes a 32-bit unsigned argument, and a variadic call does not
    // convert a wider count.
    ImGui::Text("Win32 Objects (Kernel/GDI/User):\n  0x%08x / 0x%08x / 0x%08x",
                static_cast<uint32_t>(win32_get_kernel_object_count()),
                static_cast<uint32_t>(win32_get_gdi_object_count()),
                static_cast<uint32_t>(win32_get_user_object_count()));
    if (g_display.fatal_message != nullptr) {
        // Shown as it stands: a message may hold percent signs.
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 0.0f, 0.0f, 1.0f));
        ImGui::TextUnformatted(g_display.fatal_message);
        ImGui::PopStyleColor();
    }
    ImGui::End();
}

void draw_about(float font_scale)
{
    // While the request stands, the notice is drawn in every frame. Clearing it once the notice
    // reports itself closed is what stops the next frame from opening it again.
    if (g_display.about_requested != 0 &&
        !display_draw_about(font_scale, g_display.safe_x, g_display.safe_y, g_display.safe_width,
                            g_display.safe_height, &g_display.notice_selection, g_display.licence_line_count)) {
        g_display.about_requested = 0;
    }
}

} // namespace

bool display_draw_about(float font_scale, int safe_x, int safe_y, int safe_width, int safe_height, int* selection,
                        int line_count)
{
    // Called every frame, so the popup is opened only when it is not open yet. A popup that
    // vanished without its close button comes back on the next call, since the result stayed true.
    if (!ImGui::IsPopupOpen("About")) {
        ImGui::OpenPopup("About");
    }
    ImGui::SetNextWindowPos(ImVec2(static_cast<float>(safe_x), static_cast<float>(safe_y)));
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(safe_width), static_cast<float>(safe_height)));
    // Passing this flag gives the popup a close button; ImGui sets it to false on a click, and
    // that becomes the return value. EndPopup belongs only to a begin that returned true.
    bool open = true;
    if (ImGui::BeginPopupModal("About", &open, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove)) {
        const ImGuiStyle& style = ImGui::GetStyle();
        float cursor_y = ImGui::GetCursorPosY();
        float line_height = ImGui::GetTextLineHeightWithSpacing();
        ImGui::SetWindowFontScale(font_scale);
        // Whole lines that fit below the title, less one. With a safe height of 600, cursor at 30,
        // spacing 4 and lines of 17, 566 / 17 gives 33, so 32 are shown.
        auto items = static_cast<int>((static_cast<float>(safe_height) - cursor_y - style.ItemSpacing.y) / line_height) -
                     1;
        ImGui::SetNextItemWidth(static_cast<float>(safe_width) - 2.0f * style.ItemSpacing.x);
        ImGui::ListBox("##Notice", selection, display_licence_lines, line_count, items);
        ImGui::EndPopup();
    }
    return open;
}

void display_open_menu(const char* message)
{
    g_display.menu_open = 1;
    // A null message just opens the menu and keeps an earlier error. Only the pointer is stored,
    // so the text must stay valid as long as the overlay is drawn.
    if (message != nullptr) {
        g_display.fatal_message = message;
    }
    // Lets SDL report touches as mouse events too, so that the menu can be worked by finger;
    // closing the menu turns this off again.
    SDL_SetHint("SDL_TOUCH_MOUSE_EVENTS", "1");
    // The window may not exist yet when an early error opens the menu. A display that did not
    // start in fullscreen keeps its window mode.
    if (g_display.fullscreen_at_start != 0 && g_display.window != nullptr) {
        SDL_SetWindowFullscreen(g_display.window, 0);
        read_safe_area();
    }
}

void display_close_menu()
{
    if (g_display.fatal_message != nullptr) {
        return; // the error screen stays
    }
    g_display.menu_open = 0;
    SDL_SetHint("SDL_TOUCH_MOUSE_EVENTS", "0");
    if (g_display.fullscreen_at_start != 0 && g_display.window != nullptr) {
        SDL_SetWindowFullscreen(g_display.window, SDL_WINDOW_FULLSCREEN);
        read_safe_area();
    }
}

float display_overlay_font_scale(int window_width)
{
    // A width of 767 gives 1.0, a width of 768 gives 1.2.
    return window_width < narrow_window ? 1.0f : 1.2f;
}

bool display_menu_is_open()
{
    return g_display.menu_open != 0;
}

void display_draw_overlay()
{
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(g_display.window, &width, &height);
    float font_scale = display_overlay_font_scale(width);
    // Updated only while a process runs, so the status window keeps showing the last running time
    // after everything has stopped.
    if (process_any_running()) {
        g_display.elapsed = vm_get_ticks();
    }
    // Both backends must start their frame before ImGui::NewFrame, which uses the input and
    // display size they supply. The frame is begun and rendered even with the menu closed.
    ImGui_ImplSDLRenderer_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();

    bool quit = false;
    if (g_display.menu_open != 0) {
        auto window_width = static_cast<float>(width);
        auto safe_top = static_cast<float>(g_display.safe_y);
        // Covers the strip above the safe area with an empty black window. The colour is popped
        // before the menu bar so that the other windows keep their own background.
        if (g_display.safe_y > 0) {
            ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.0f, 0.0f, 0.0f, 1.0f));
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImVec2(window_width, safe_top));
            ImGui::Begin("##StatusBar", nullptr, fixed_window);
            ImGui::End();
            ImGui::PopStyleColor();
        }
        float menu_height = 0.0f;
        quit = draw_menu_bar(window_width, font_scale, &menu_height);
        draw_status(window_width, static_cast<float>(height), safe_top + menu_height, font_scale);
        draw_about(font_scale);
    }

    ImGui::Render();
    float scale_x = 1.0f;
    float scale_y = 1.0f;
    // ImGui's vertices need the framebuffer's scale, so the renderer's present scale is saved and
    // put back after the draw; otherwise later drawing would come out in the wrong size.
    SDL_RenderGetScale(g_display.renderer, &scale_x, &scale_y);
    const ImVec2 framebuffer_scale = ImGui::GetIO().DisplayFramebufferScale;
    SDL_RenderSetScale(g_display.renderer, framebuffer_scale.x, framebuffer_scale.y);
    SDL_SetRenderDrawColor(g_display.renderer, 0, 0, 0, 255);
    ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
    SDL_RenderSetScale(g_display.renderer, scale_x, scale_y);

    // Acted on only after the ImGui frame is complete. The event goes through SDL's queue, so the
    // event loop meets it like any other quit request.
    if (quit) {
        if (process_any_running()) {
            vm_exit();
        }
        SDL_Event event{};
        event.type = SDL_QUIT;
        SDL_PushEvent(&event);
    }
}

int32_t display_count_licence_lines()
{
    // Relies on a null pointer at the end of the table, which is not counted: two lines followed
    // by null give 2.
    int32_t count = 0;
    while (display_licence_lines[count] != nullptr) {
        ++count;
    }
    return count;
}

} // namespace ruk::vm
