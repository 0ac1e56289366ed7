// The launcher: a Dear ImGui screen, run on the main thread before the VM exists, that
// lists the installed apps as a grid of icons with a name filter, starts the app the user
// clicks, installs a package from a URL and, after a long press on an app, uninstalls it
// or wipes its cache or user data.
#include "launcher/launcher.h"

#include "devices/display/display.h"
#include "launcher/launcher_curl.h"
#include "launcher/launcher_state.h"
#include "platform/libc.h"
#include "platform/linux/platform.h"
#include "platform/log.h"
#include "vm/vm_signal.h"

#include <backends/imgui_impl_sdl.h>
#include <backends/imgui_impl_sdlrenderer.h>
#include <imgui.h>
#include <strings.h>

#include <algorithm>
#include <cstring>

namespace ruk::launcher {

// Runs the launcher as an immediate-mode loop: launcher_run calls launcher_begin once,
// launcher_step until it returns false, and launcher_end for the chosen name. Nearly all state
// sits in g_launcher, where a click sets a request flag and the draw functions open the matching
// dialog and clear the flag when it ends. The app list is shared with a scan thread under
// list_lock, and the install job with an install thread through atomics. The icons run parallel to
// the app list, and the chosen and held indexes point into it, so a rescan resets them together.
launcher_state g_launcher;

namespace {

// The cell measures depend on each other: (128 - 64) / 2 = 32 centres the icon, and 32 + 64 = 96
// puts the label right below it, with 32 left for the text.
constexpr float cell_size = 128.0f;
constexpr float icon_size = 64.0f;
constexpr float icon_offset = 32.0f;
constexpr float label_top = 96.0f;
constexpr int max_columns = 8;
constexpr int wide_window = 768;
// Counted in bytes, as std::string::substr does, not in characters.
constexpr size_t label_limit = 31;
constexpr float install_dialog_width = 480.0f;
constexpr float confirm_icon_size = 32.0f;

constexpr ImGuiWindowFlags fixed_window = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                          ImGuiWindowFlags_NoMove;
// Unlike fixed_window this keeps the title bar, which the confirmation dialogs need for their
// close button.
constexpr ImGuiWindowFlags fixed_popup = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove;

const char disclaimer_text[] =
    "pondle runs programs written for Windows on this computer. It is provided \"as is\", without "
    "warranty of any kind, express or implied, including but not limited to the warranties of "
    "merchantability, fitness for a particular purpose and non-infringement. In no event shall the "
    "makers of pondle be liable for any claim, damages or other liability arising from its use.\n\n"
    "Run only programs that you are entitled to use, and install packages only from sources you trust: "
    "an installed app runs with the access that pondle gives it.\n\n"
    "pondle uses libraries of other authors; their licences apply to those parts. See \"About\" for "
    "the notices.";

// Computed anew for each frame from the window size, so a resize takes effect without any event
// handling.
struct frame_layout {
    float width;
    float height;
    float font_scale;
    float margin;
    int columns;
};

frame_layout layout_for(SDL_Window* window)
{
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window, &width, &height);
    frame_layout layout{};
    layout.width = static_cast<float>(width);
    layout.height = static_cast<float>(height);
    layout.columns = max_columns;
    // One cell more than the column count must fit. At a width of 768, eight columns would need 9
    // * 128 = 1152, and the loop stops at five, where 6 * 128 = 768 just fits.
    while (layout.columns > 1 && layout.width < static_cast<float>(layout.columns + 1) * cell_size) {
        --layout.columns;
    }
    if (width >= wide_window) {
        layout.font_scale = 1.2f;
        // Half of what the columns leave over: at a width of 768 with five columns, (768 - 640) /
        // 2 = 64.
        layout.margin = (layout.width - static_cast<float>(layout.columns) * cell_size) * 0.5f;
    } else {
        layout.font_scale = 1.0f;
        // A narrow window has no space to centre in, so the content starts at the left edge of the
        // safe area.
        layout.margin = static_cast<float>(g_launcher.safe_x);
    }
    return layout;
}

// Falls back to the blank texture for an index of -1, for a null entry and for an app whose icon
// load_next_icon has not reached yet.
SDL_Texture* icon_of(int index)
{
    if (index >= 0 && static_cast<size_t>(index) < g_launcher.icons.size() && g_launcher.icons[index] != nullptr) {
        return g_launcher.icons[index];
    }
    return g_launcher.blank;
}

// Many entries can share the blank texture, so it is passed over here and destroyed by
// launcher_end. For that test to work, g_launcher.blank must still be set when this runs.
void destroy_icons()
{
    for (SDL_Texture* icon : g_launcher.icons) {
        if (icon != nullptr && icon != g_launcher.blank) {
            SDL_DestroyTexture(icon);
        }
    }
    g_launcher.icons.clear();
}

// Empties the list and the icons and starts a new scan.
void rescan()
{
    // The scan has to end before the list is emptied, or it could go on adding names to the new
    // list. The caller must not hold list_lock, which is taken below and is not recursive.
    launcher_stop_scan();
    {
        std::lock_guard<std::mutex> guard(g_launcher.list_lock);
        g_launcher.apps.clear();
    }
    destroy_icons();
    // Both indexes point into the list just emptied.
    g_launcher.chosen = -1;
    g_launcher.held = -1;
    launcher_start_scan();
}

// Moves the cursor and draws nothing. The text is measured at the current font scale, so
// SetWindowFontScale has to come first.
void center_next_text(const char* text, float width)
{
    ImGui::SetCursorPosX((width - ImGui::CalcTextSize(text).x) * 0.5f);
}

// While the disclaimer flag is set, launcher_frame draws this window and nothing else, though the
// scan has been running since launcher_begin.
void draw_disclaimer(const frame_layout& layout)
{
    float width = static_cast<float>(g_launcher.safe_width);
    float x = static_cast<float>(g_launcher.safe_x);
    // A wide safe area gets a centred column: with safe_x 20 and a safe width of 1000, the width
    // is 768 and x is 20 + 116 = 136.
    if (g_launcher.safe_width > wide_window) {
        width = static_cast<float>(wide_window);
        x = static_cast<float>(g_launcher.safe_x) + (static_cast<float>(g_launcher.safe_width) - width) * 0.5f;
    }
    float height = static_cast<float>(g_launcher.safe_height);
    ImGui::SetNextWindowPos(ImVec2(x, static_cast<float>(g_launcher.safe_y)));
    ImGui::SetNextWindowSize(ImVec2(width, height));
    ImGui::Begin("Disclaimer", nullptr, fixed_window);
    ImGui::SetWindowFontScale(layout.font_scale);
    ImGui::TextWrapped("%s", disclaimer_text);
    const ImGuiStyle& style = ImGui::GetStyle();
    const char label[] = "I understand";
    ImVec2 text = ImGui::CalcTextSize(label);
    // The button is as wide as its text plus the frame padding on both sides, so both count in the
    // centring. Its top lies 2.5 text heights above the window's bottom edge.
    ImGui::SetCursorPos(ImVec2((width - text.x - 2.0f * style.FramePadding.x) * 0.5f, height - text.y * 2.5f));
    if (ImGui::Button(label)) {
        g_launcher.disclaimer = false;
    }
    ImGui::End();
}

void draw_scanning(const frame_layout& layout)
{
    ImGui::SetNextWindowPos(ImVec2(static_cast<float>(g_launcher.safe_x), static_cast<float>(g_launcher.safe_y)));
    ImGui::SetNextWindowSize(
        ImVec2(static_cast<float>(g_launcher.safe_width), static_cast<float>(g_launcher.safe_height)));
    ImGui::Begin("Scanning", nullptr, fixed_window);
    ImGui::SetWindowFontScale(layout.font_scale);
    if (layout.margin != 0.0f) {
        ImGui::SetCursorPosX(layout.margin);
    }
    // The counter is atomic, so the progress can be shown without taking list_lock from the
    // running scan.
    ImGui::Text("Scanning apps ... (%lu)", static_cast<unsigned long>(g_launcher.found.load()));
    ImGui::End();
}

// The menu bar; gives the top of the next window.
float draw_menu_bar(const frame_layout& layout)
{
    ImGui::SetNextWindowPos(ImVec2(0.0f, static_cast<float>(g_launcher.safe_y)));
    ImGui::SetNextWindowSize(ImVec2(layout.width, ImGui::GetFrameHeight()));
    ImGui::Begin("##MenuBar", nullptr, fixed_window | ImGuiWindowFlags_MenuBar);
    ImGui::SetWindowFontScale(layout.font_scale);
    if (ImGui::BeginMenuBar()) {
        // The menu serves as a button: it has no entries, and opening it sets the request that
        // draw_install_dialog picks up later in the same frame.
        if (ImGui::BeginMenu("Install")) {
            launcher_stop_scan();
            g_launcher.install.requested.store(true);
            ImGui::EndMenu();
        }
        const ImGuiStyle& style = ImGui::GetStyle();
        // Right-aligns the entry by taking its padded text width and one item spacing off the
        // window width.
        ImGui::SetCursorPosX(layout.width - (2.0f * style.FramePadding.x + ImGui::CalcTextSize("About").x) -
                             style.ItemSpacing.x);
        if (ImGui::BeginMenu("About")) {
            g_launcher.about_requested = true;
            ImGui::EndMenu();
        }
        ImGui::EndMenuBar();
    }
    float top = static_cast<float>(g_launcher.safe_y) + ImGui::GetWindowHeight();
    ImGui::End();
    return top;
}

// A handle alone does not mean running, because it stays set until the thread is joined. Progress
// of 1 marks the end, for a failed install as well as a good one.
bool install_running()
{
    return g_launcher.install_thread_handle != nullptr && g_launcher.install.progress.load() < 1.0f;
}

// Blocks until the thread has ended. Clearing the handle makes a second call do nothing, so
// callers need not check whether an install was started.
void join_install_thread()
{
    if (g_launcher.install_thread_handle != nullptr) {
        SDL_WaitThread(g_launcher.install_thread_handle, nullptr);
        g_launcher.install_thread_handle = nullptr;
    }
}

void labelled_input(const char* label, const char* id, char* text, size_t size, float dialog_width,
                    ImGuiInputTextFlags flags)
{
    ImGui::TextUnformatted(label);
    ImGui::SameLine();
    // The field takes what the label leaves: with a dialog width of 480, the cursor at 160 after
    // the label and a spacing of 8, it is 480 - 160 - 8 = 312 wide.
    ImGui::SetNextItemWidth(dialog_width - ImGui::GetCursorPosX() - ImGui::GetStyle().ItemSpacing.x);
    ImGui::InputText(id, text, size, flags);
}

// Called in each frame that shows the app list, and does nothing unless an install is requested.
// One dialog serves for entering the source, watching the progress and reading the result;
// install_running and the job's progress decide which of these it shows.
void draw_install_dialog(const frame_layout& layout)
{
    install_job& job = g_launcher.install;
    if (!job.requested.load()) {
        return;
    }
    // Opened once per request; in the later frames the popup is already open and only has to be
    // drawn.
    if (!ImGui::IsPopupOpen("Install")) {
        ImGui::OpenPopup("Install");
    }
    float dialog_width = std::min(static_cast<float>(g_launcher.safe_width), install_dialog_width);
    ImGui::SetNextWindowPos(ImVec2((layout.width - dialog_width) * 0.5f, static_cast<float>(g_launcher.safe_y)));
    // A height of 0 lets ImGui fit the dialog to its contents.
    ImGui::SetNextWindowSize(ImVec2(dialog_width, 0.0f));
    // EndPopup belongs to a BeginPopupModal that returned true, so this path leaves without it.
    if (!ImGui::BeginPopupModal("Install", nullptr, fixed_popup)) {
        return;
    }
    // Starting the text input again would reset the input method.
    if (!SDL_IsTextInputActive()) {
        SDL_StartTextInput();
    }
    ImGui::SetWindowFontScale(layout.font_scale);
    // Read once for the whole frame. The install thread can finish at any moment, and a second
    // read could leave BeginDisabled without its EndDisabled.
    bool running = install_running();
    if (running) {
        ImGui::BeginDisabled();
    }
    ImGui::TextUnformatted("URL");
    ImGui::SameLine();
    // Puts the cursor in the URL field, the next widget, but only while no other item has the
    // focus; otherwise the user could not stay in the name or password field.
    if (!ImGui::IsAnyItemActive() && !ImGui::IsAnyItemFocused()) {
        ImGui::SetKeyboardFocusHere();
    }
    ImGui::SetNextItemWidth(dialog_width - ImGui::GetCursorPosX() - ImGui::GetStyle().ItemSpacing.x);
    ImGui::InputText("##URL", job.url, sizeof job.url);
    labelled_input("Username (Optional)", "##Username", job.user_name, sizeof job.user_name, dialog_width, 0);
    labelled_input("Password (Optional)", "##Password", job.password, sizeof job.password, dialog_width,
                   ImGuiInputTextFlags_Password);
    if (running) {
        ImGui::EndDisabled();
    }
    // One read serves both the bar and the text below, so they agree even if the thread moves on
    // in between.
    float progress = job.progress.load();
    ImGui::ProgressBar(progress, ImVec2(-1.0f, 0.0f));
    char status[512];
    if (progress < 1.0f) {
        libc::snprintf(status, sizeof status, "%s",
                      running ? "Installing ..." : "Enter the URL and press the [Start] button.");
    } else {
        // The join comes before the error is read, so the thread can no longer change it. In later
        // frames the handle is null and this costs nothing.
        join_install_thread();
        const char* error = job.error.load();
        // A null error means success; otherwise it is the text to show.
        if (error != nullptr) {
            libc::snprintf(status, sizeof status, "Install failed. (%s)", error);
        } else {
            libc::snprintf(status, sizeof status, "%s", "Install completed.");
        }
    }
    center_next_text(status, dialog_width);
    ImGui::TextUnformatted(status);

    const ImGuiStyle& style = ImGui::GetStyle();
    // Two labels, four paddings (two for each button) and the spacing between the buttons.
    float buttons = ImGui::CalcTextSize("Start").x + ImGui::CalcTextSize("Cancel").x + 4.0f * style.FramePadding.x +
                    style.ItemSpacing.x;
    ImGui::SetCursorPosX((dialog_width - buttons) * 0.5f);
    // Fixed before the button is drawn, so that the disabled block is closed under the same
    // condition that opened it.
    bool start_disabled = running || job.url[0] == '\0';
    if (start_disabled) {
        ImGui::BeginDisabled();
    }
    if (ImGui::Button("Start")) {
        join_install_thread();
        // The job is filled in and its progress and error are reset before the thread is created,
        // because the thread works on this same object from then on.
        job.apps_root = g_launcher.apps_root;
        job.progress.store(0.0f);
        job.error.store(nullptr);
        // libcurl is loaded, and set up, on this thread before the install thread starts.
        if (curl_load() == nullptr) {
            // A failure before the thread exists is reported as a finished install with an error,
            // so the status text above needs no separate case for it.
            job.error.store(CURL_MISSING_TEXT);
            job.progress.store(1.0f);
        } else {
            g_launcher.install_thread_handle = SDL_CreateThread(install_thread, "install", &job);
            if (g_launcher.install_thread_handle == nullptr) {
                LOG_E("failed to create thread (%s)\n", SDL_GetError());
                job.error.store("Failed to initialize");
                job.progress.store(1.0f);
            }
        }
    }
    if (start_disabled) {
        ImGui::EndDisabled();
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) {
        // Clearing the request tells a running install to stop, so it must come before the join,
        // which would otherwise wait for the whole install. It also keeps the dialog from opening
        // again in the next frame.
        job.requested.store(false);
        join_install_thread();
        job.progress.store(0.0f);
        job.error.store(nullptr);
        ImGui::CloseCurrentPopup();
        // The same button closes the dialog after a finished install, and the rescan then brings a
        // new app into the list.
        g_launcher.rescan_requested = true;
    }
    ImGui::EndPopup();
}

// One-per-frame icon loading for the app list.
void load_next_icon()
{
    // The number of icons loaded so far is the index of the next app, which keeps icons[i] paired
    // with apps[i].
    size_t index = g_launcher.icons.size();
    if (index >= g_launcher.apps.size()) {
        return;
    }
    const std::string& name = g_launcher.apps[index];
    std::string base = launcher_app_base_name(name);
    auto load = [](const std::string& path) { return load_app_icon(g_launcher.renderer, path); };
    SDL_Texture* icon = nullptr;
    // A name that launcher_app_base_name leaves unchanged has its icon read from the folder of
    // that name. For other names the icon comes from the .cache folder under the base name.
    if (base == name) {
        icon = load(g_launcher.apps_root + "/" + name + "/appicon.png");
    } else {
        std::string path = g_launcher.apps_root + "/" + base + "/.cache/appicon.png";
        icon = load(path);
        // Extraction runs only when the cached icon cannot be loaded, and the second load only
        // when extraction returned 0.
        if (icon == nullptr && extract_app_icon(base.c_str(), "appicon.png") == 0) {
            icon = load(path);
        }
    }
    // A failed load stores the blank texture. Without an entry the index would not advance, and
    // the same app would be tried again in each frame.
    g_launcher.icons.push_back(icon != nullptr ? icon : g_launcher.blank);
}

float draw_filter(const frame_layout& layout, float top)
{
    ImGui::SetNextWindowPos(ImVec2(0.0f, top));
    ImGui::SetNextWindowSize(ImVec2(layout.width, 0.0f));
    ImGui::Begin("App Filter", nullptr, fixed_window | ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::SetWindowFontScale(layout.font_scale);
    if (layout.margin != 0.0f) {
        ImGui::SetCursorPosX(layout.margin);
    }
    ImGui::TextUnformatted("Filter:");
    ImGui::SameLine();
    // While a dialog is requested, the filter must not take the keyboard focus, or typing would
    // land here instead of in the dialog.
    bool dialog = g_launcher.install.requested.load() || g_launcher.about_requested ||
                  g_launcher.uninstall_requested || g_launcher.wipe_cache_requested ||
                  g_launcher.wipe_userdata_requested;
    // With nothing else active, the filter field takes the focus, so the user can type a name
    // without clicking first. The popup test also covers the sub menu, which has no request flag.
    if (!dialog && !ImGui::IsAnyItemActive() && !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId)) {
        ImGui::SetKeyboardFocusHere();
    }
    ImGui::SetNextItemWidth(128.0f);
    ImGui::InputText("##Filter", g_launcher.filter, sizeof g_launcher.filter);
    if (SDL_HasScreenKeyboardSupport()) {
        ImGui::SameLine();
        if (ImGui::Button("Soft Keyboard")) {
            if (SDL_IsScreenKeyboardShown(g_launcher.window)) {
                SDL_StopTextInput();
            } else {
                SDL_StartTextInput();
            }
        }
    }
    float height = ImGui::GetWindowHeight();
    ImGui::End();
    return top + height;
}

// Lays an invisible button over the whole cell and paints the highlight, icon and label on top, so
// a press anywhere in the cell counts. The index is the app's place in the full list, not its
// position on screen.
void draw_cell(int index, ImVec2 cell)
{
    ImGui::SetCursorPos(cell);
    // The buttons share one label, so the pushed index is what tells their ImGui ids apart.
    ImGui::PushID(index);
    bool clicked = ImGui::InvisibleButton("##Button", ImVec2(cell_size, cell_size));
    bool active = ImGui::IsItemActive();
    ImVec2 minimum = ImGui::GetItemRectMin();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (active) {
        draw->AddRectFilled(minimum, ImVec2(minimum.x + cell_size, minimum.y + cell_size),
                            ImGui::GetColorU32(ImGuiCol_ButtonActive));
        // Tells draw_grid that a cell is being held down in this frame.
        g_launcher.pressed = index;
    } else if (ImGui::IsItemHovered()) {
        draw->AddRectFilled(minimum, ImVec2(minimum.x + cell_size, minimum.y + cell_size),
                            ImGui::GetColorU32(ImGuiCol_ButtonHovered));
    }
    ImGui::SetCursorPos(ImVec2(cell.x + icon_offset, cell.y + icon_offset));
    ImGui::Image(icon_of(index), ImVec2(icon_size, icon_size));
    std::string label = launcher_app_base_name(g_launcher.apps[index]).substr(0, label_limit);
    float text_width = ImGui::CalcTextSize(label.c_str()).x;
    ImGui::SetCursorPos(ImVec2(cell.x + (cell_size - text_width) * 0.5f, cell.y + label_top));
    ImGui::TextUnformatted(label.c_str());
    ImGui::PopID();

    // Long press: the count starts with the press, and again once the sub menu opened.
    Uint32 now = SDL_GetTicks();
    if (active) {
        if (g_launcher.hold_index != index) {
            // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to
            // 0x00000100 gives 0x200, or 512 ms.
            g_launcher.hold_index = index;
            g_launcher.hold_start = now;
        } else if (now - g_launcher.hold_start >= LAUNCHER_LONG_PRESS_MS) {
            // Stays set after the release, because the confirmation dialogs take the icon and name
            // of the app from it.
            g_launcher.held = index;
            // Restarting the count keeps a button that is still held from opening the menu again
            // in each following frame.
            g_launcher.hold_start = now;
            g_launcher.sub_menu_opened = true;
            // Called after PopID on purpose: popup ids depend on the id stack, and draw_sub_menu
            // looks for this one without a pushed index.
            ImGui::OpenPopup("App Sub Menu");
        }
    } else if (g_launcher.hold_index == index) {
        // Just the cell that owns the count ends it; the other cells are inactive too and must
        // leave it alone.
        g_launcher.hold_index = -1;
    }
    if (clicked) {
        if (g_launcher.sub_menu_opened) {
            g_launcher.sub_menu_opened = false; // the release that ends a long press
        } else {
            // launcher_step sees the index after this frame is presented and ends the loop.
            g_launcher.chosen = index;
        }
    }
}

// The entries only raise request flags. Nothing is deleted until draw_confirmations has asked the
// user.
void draw_sub_menu(const frame_layout& layout)
{
    if (ImGui::BeginPopup("App Sub Menu")) {
        ImGui::SetWindowFontScale(layout.font_scale);
        if (ImGui::IsWindowAppearing()) {
            ImGui::SetKeyboardFocusHere();
        }
        if (ImGui::Selectable("Uninstall")) {
            g_launcher.uninstall_requested = true;
        }
        if (ImGui::Selectable("Wipe Cache")) {
            g_launcher.wipe_cache_requested = true;
        }
        if (ImGui::Selectable("Wipe User Data")) {
            g_launcher.wipe_userdata_requested = true;
        }
        ImGui::EndPopup();
    }
}

void draw_grid(const frame_layout& layout, float top)
{
    ImGui::SetNextWindowPos(ImVec2(0.0f, top));
    ImGui::SetNextWindowSize(ImVec2(layout.width, layout.height - top + 1.0f));
    ImGui::Begin("Grid View", nullptr, fixed_window);
    ImGui::SetWindowFontScale(layout.font_scale);
    g_launcher.pressed = -1;
    ImVec2 cell(layout.margin, 0.0f);
    float right = layout.width - ImGui::GetStyle().ScrollbarSize;
    const std::vector<int> shown = launcher_shown_apps();
    for (size_t position = 0; position < shown.size(); ++position) {
        // Wraps when the next cell would cross the right edge. With a width of 480, no margin and
        // a scrollbar of 14, the edge is 466: three cells end at 384, and a fourth would end at
        // 512. The position test keeps the first cell on the first row even in a window too narrow
        // for it.
        if (position > 0 && cell.x + cell_size > right) {
            cell = ImVec2(layout.margin, cell.y + cell_size);
        }
        draw_cell(shown[position], cell);
        cell.x += cell_size;
    }
    // Covers a long press released outside its cell, which gives no click to clear the flag; the
    // next real click would be swallowed. It runs after the cells, so a release inside one has
    // already been handled.
    if (g_launcher.pressed < 0 && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        g_launcher.sub_menu_opened = false;
    }
    draw_sub_menu(layout);
    ImGui::End();
}

using launcher_action = void (*)();

// The popup is placed by its caller (centred in the window); the body needs only the message.
bool confirm_dialog(const char* message, launcher_action yes, launcher_action no)
{
    SDL_Texture* icon = icon_of(g_launcher.held);
    // The held index is checked against the list, with an empty name as the fallback.
    const char* name = g_launcher.held >= 0 && static_cast<size_t>(g_launcher.held) < g_launcher.apps.size()
                           ? g_launcher.apps[g_launcher.held].c_str()
                           : "";
    float line = ImGui::GetTextLineHeight();
    float y = ImGui::GetCursorPosY();
    ImGui::Image(icon, ImVec2(confirm_icon_size, confirm_icon_size));
    ImGui::SameLine();
    // Centres the text line on the icon: with a line height of 14 it moves down by (32 - 14) / 2 =
    // 9.
    ImGui::SetCursorPosY(y + (confirm_icon_size - line) * 0.5f);
    ImGui::TextUnformatted(launcher_app_base_name(name).c_str());
    ImGui::SetCursorPosY(y + confirm_icon_size + ImGui::GetStyle().ItemSpacing.y);
    ImGui::TextUnformatted(message);
    const ImGuiStyle& style = ImGui::GetStyle();
    // The dialog sizes itself to its contents, so its width is estimated from the message.
    float dialog_width = ImGui::CalcTextSize(message).x + 2.0f * style.ItemSpacing.x;
    float buttons = ImGui::CalcTextSize("Yes").x + ImGui::CalcTextSize("No").x + 4.0f * style.FramePadding.x +
                    style.ItemSpacing.x;
    ImGui::SetCursorPosX((dialog_width - buttons) * 0.5f);
    bool confirmed = false;
    if (ImGui::Button("Yes")) {
        // Runs while launcher_frame holds list_lock, so nothing called from here may lock it
        // again.
        yes();
        confirmed = true;
    }
    ImGui::SameLine();
    if (ImGui::Button("No")) {
        no();
    }
    return confirmed;
}

// The flag must be cleared together with closing the popup: if it stayed set, draw_confirmations
// would open the dialog again in the next frame. CloseCurrentPopup acts on the popup being drawn,
// so this has to be called from inside the dialog.
void launcher_confirm_uninstall()
{
    uninstall_app();
    g_launcher.uninstall_requested = false;
    ImGui::CloseCurrentPopup();
}

// Ends the dialog as the confirm function does but touches no app, and confirm_dialog then returns
// false, so no rescan follows.
void launcher_cancel_uninstall()
{
    g_launcher.uninstall_requested = false;
    ImGui::CloseCurrentPopup();
}

void launcher_confirm_wipe_cache()
{
    wipe_app_cache();
    g_launcher.wipe_cache_requested = false;
    ImGui::CloseCurrentPopup();
}

void launcher_cancel_wipe_cache()
{
    g_launcher.wipe_cache_requested = false;
    ImGui::CloseCurrentPopup();
}

void launcher_confirm_wipe_userdata()
{
    wipe_app_userdata();
    g_launcher.wipe_userdata_requested = false;
    ImGui::CloseCurrentPopup();
}

void launcher_cancel_wipe_userdata()
{
    g_launcher.wipe_userdata_requested = false;
    ImGui::CloseCurrentPopup();
}

// One row per dialog. The title is also the ImGui popup id, so titles must differ, and both
// actions have to clear the flag that requested points to.
struct confirmation {
    const char* title;
    bool* requested;
    const char* message;
    launcher_action yes;
    launcher_action no;
};

void draw_confirmations(const frame_layout& layout)
{
    const confirmation confirmations[] = {
        {"Uninstall", &g_launcher.uninstall_requested, "Do you want to uninstall the app?",
         launcher_confirm_uninstall, launcher_cancel_uninstall},
        {"Wipe Cache", &g_launcher.wipe_cache_requested, "Do you want to wipe the app cache?",
         launcher_confirm_wipe_cache, launcher_cancel_wipe_cache},
        {"Wipe User Data", &g_launcher.wipe_userdata_requested, "Do you want to wipe the app user data?",
         launcher_confirm_wipe_userdata, launcher_cancel_wipe_userdata},
    };
    for (const confirmation& dialog : confirmations) {
        if (!*dialog.requested) {
            continue;
        }
        if (!ImGui::IsPopupOpen(dialog.title)) {
            ImGui::OpenPopup(dialog.title);
        }
        // The pivot of 0.5 places the dialog's centre, not its corner, on the middle of the
        // window, whatever size it takes.
        ImGui::SetNextWindowPos(ImVec2(layout.width * 0.5f, layout.height * 0.5f), ImGuiCond_Always,
                                ImVec2(0.5f, 0.5f));
        bool open = true;
        if (ImGui::BeginPopupModal(dialog.title, &open, fixed_popup | ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::SetWindowFontScale(layout.font_scale);
            if (confirm_dialog(dialog.message, dialog.yes, dialog.no)) {
                // Only requested here, since rescan takes list_lock and the frame still holds it.
                g_launcher.rescan_requested = true;
            }
            ImGui::EndPopup();
        }
        // The close button in the title bar counts as No: the request is dropped and no rescan
        // follows.
        if (!open) {
            *dialog.requested = false;
        }
    }
}

} // namespace

// Matches the start of the name without regard to case: the filter "no" shows "Notepad" but not
// "Mynotes". An empty filter has length 0, which matches every name. The list is read without
// locking, so the caller has to hold list_lock or know that no scan runs.
std::vector<int> launcher_shown_apps()
{
    std::vector<int> shown;
    size_t length = libc::strlen(g_launcher.filter);
    for (size_t index = 0; index < g_launcher.apps.size(); ++index) {
        if (strncasecmp(g_launcher.apps[index].c_str(), g_launcher.filter, length) == 0) {
            shown.push_back(static_cast<int>(index));
        }
    }
    return shown;
}

// Builds one frame of draw data, which launcher_step then puts on the screen. The disclaimer comes
// first, then the scan's progress, and the app list only when neither applies.
void launcher_frame(SDL_Window* window, SDL_Renderer*)
{
    frame_layout layout = layout_for(window);
    ImGui_ImplSDLRenderer_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    if (g_launcher.disclaimer) {
        draw_disclaimer(layout);
    } else if (g_launcher.scanning.load()) {
        draw_scanning(layout);
    } else {
        // A scan that was only told to stop (on entering the background) ends at its next
        // check: it is joined before the list is read, so none runs while the frame does.
        launcher_stop_scan();
        // Held for the whole branch, so the functions called below read the list without locking
        // it, and must not lock it themselves.
        std::lock_guard<std::mutex> guard(g_launcher.list_lock);
        float top = draw_menu_bar(layout);
        draw_install_dialog(layout);
        // A false result from display_draw_about ends the request; until then it is drawn in each
        // frame.
        if (g_launcher.about_requested &&
            !vm::display_draw_about(layout.font_scale, g_launcher.safe_x, g_launcher.safe_y, g_launcher.safe_width,
                                    g_launcher.safe_height, &g_launcher.about_selection,
                                    g_launcher.licence_lines)) {
            g_launcher.about_requested = false;
        }
        load_next_icon();
        top = draw_filter(layout, top);
        draw_grid(layout, top);
        draw_confirmations(layout);
    }
    ImGui::Render();
    // Held back until the lock above is released, because rescan takes it itself.
    if (g_launcher.rescan_requested) {
        g_launcher.rescan_requested = false;
        rescan();
    }
}

// g_launcher outlives a run, so the lists, indexes and request flags of an earlier one are reset
// here. A null apps_root becomes an empty string.
void launcher_begin(const char* apps_root, SDL_Window* window, SDL_Renderer* renderer)
{
    g_launcher.apps_root = apps_root != nullptr ? apps_root : "";
    g_launcher.window = window;
    g_launcher.renderer = renderer;
    g_launcher.apps.clear();
    g_launcher.icons.clear();
    g_launcher.chosen = g_launcher.held = g_launcher.hold_index = g_launcher.pressed = -1;
    g_launcher.sub_menu_opened = false;
    g_launcher.disclaimer = true;
    g_launcher.install.requested.store(false);
    g_launcher.install.progress.store(0.0f);
    g_launcher.install.error.store(nullptr);
    g_launcher.about_requested = g_launcher.uninstall_requested = false;
    g_launcher.wipe_cache_requested = g_launcher.wipe_userdata_requested = false;
    g_launcher.rescan_requested = false;
    g_launcher.filter[0] = '\0';
    g_launcher.quit = false;
    g_launcher.presented = false;
    g_launcher.result.clear();

    g_launcher.licence_lines = vm::display_count_licence_lines();
    platform::platform_get_safe_area(&g_launcher.safe_x, &g_launcher.safe_y, &g_launcher.safe_width, &g_launcher.safe_height);
    LOG_D("Safe Area: (%d,%d)-(%d,%d)\n", g_launcher.safe_x, g_launcher.safe_y,
          g_launcher.safe_x + g_launcher.safe_width, g_launcher.safe_y + g_launcher.safe_height);
    // One black pixel, stretched to the icon size wherever an app has no icon. The pitch passed
    // below is the 4 bytes of that pixel.
    g_launcher.blank = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STATIC, 1, 1);
    if (g_launcher.blank != nullptr) {
        const Uint32 black = 0;
        SDL_UpdateTexture(g_launcher.blank, nullptr, &black, sizeof black);
    }
    launcher_start_scan();
    vm::display_imgui_init(window, renderer);
}

// Handles the waiting events, draws one frame and returns false when the loop should end: on a
// stop signal, a chosen app or a quit. In the first case no frame is drawn and the result stays
// empty.
bool launcher_step()
{
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        ImGui_ImplSDL2_ProcessEvent(&event);
        switch (event.type) {
        case SDL_APP_WILLENTERBACKGROUND:
            LOG_D("SDL_APP_WILLENTERBACKGROUND\n");
            // Only tells the scan to stop, without waiting for it here; the next frame that shows
            // the list joins it.
            g_launcher.scanning.store(false);
            break;
        case SDL_APP_DIDENTERBACKGROUND: LOG_D("SDL_APP_DIDENTERBACKGROUND\n"); break;
        case SDL_APP_WILLENTERFOREGROUND: LOG_D("SDL_APP_WILLENTERFOREGROUND\n"); break;
        case SDL_APP_DIDENTERFOREGROUND:
            LOG_D("SDL_APP_DIDENTERFOREGROUND\n");
            launcher_start_scan();
            break;
        case SDL_QUIT: g_launcher.quit = true; break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_CLOSE &&
                event.window.windowID == SDL_GetWindowID(g_launcher.window)) {
                g_launcher.quit = true;
            }
            break;
        default: break;
        }
    }
    if (vm::vm_stop_signal() != 0) {
        return false; // SIGTERM or SIGINT: the caller ends the program
    }
    launcher_frame(g_launcher.window, g_launcher.renderer);
    // ImGui lays out in window units, while the renderer may have more pixels: a scale of 2 draws
    // one unit as two pixels. launcher_end sets it back to 1.
    const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
    SDL_RenderSetScale(g_launcher.renderer, scale.x, scale.y);
    SDL_SetRenderDrawColor(g_launcher.renderer, 0, 0, 0, 255);
    SDL_RenderClear(g_launcher.renderer);
    ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
    SDL_RenderPresent(g_launcher.renderer);
    if (!g_launcher.presented) {
        g_launcher.presented = true;
        LOG_D("first launcher frame presented\n");
    }
    // Tested before quit, so an app chosen in the same step as a quit event is still returned.
    if (g_launcher.chosen >= 0) {
        std::lock_guard<std::mutex> guard(g_launcher.list_lock);
        if (static_cast<size_t>(g_launcher.chosen) < g_launcher.apps.size()) {
            // The name is cut to the limit first and reduced to its base name afterwards.
            g_launcher.result = launcher_app_base_name(g_launcher.apps[g_launcher.chosen].substr(0, LAUNCHER_NAME_LIMIT));
            return false;
        }
        // An index outside the list is dropped, and the loop goes on.
        g_launcher.chosen = -1;
    }
    return !g_launcher.quit;
}

const char* launcher_end()
{
    SDL_StopTextInput();
    SDL_RenderSetScale(g_launcher.renderer, 1.0f, 1.0f);
    // An install still running is told to stop and waited for.
    g_launcher.install.requested.store(false);
    join_install_thread();
    // The two backends shut down before the context is destroyed, since their data hangs on it.
    ImGui_ImplSDLRenderer_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    // Comes before the blank texture is destroyed and its pointer cleared, as destroy_icons
    // compares against that pointer.
    destroy_icons();
    if (g_launcher.blank != nullptr) {
        SDL_DestroyTexture(g_launcher.blank);
        g_launcher.blank = nullptr;
    }
    launcher_stop_scan();
    // Released after the install thread has been joined, so that thread cannot still be using
    // libcurl.
    curl_release();
    // Null means no app was chosen. Otherwise the pointer leads into g_launcher.result and holds
    // until that string changes, which the next launcher_begin does.
    return g_launcher.result.empty() ? nullptr : g_launcher.result.c_str();
}

// The whole launcher as one blocking call on the platform's window and renderer; the returned
// pointer follows the rules of launcher_end.
const char* launcher_run(const char* apps_root)
{
    launcher_begin(apps_root, platform::platform_get_window(), platform::platform_get_renderer());
    while (launcher_step()) {
    }
    return launcher_end();
}

} // namespace ruk::launcher
