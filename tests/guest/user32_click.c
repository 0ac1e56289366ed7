/* Message boxes clicked from outside (user32_click.h), the user32 calls bound through the program's imports. */
#include "user32_click.h"

int main(void)
{
    const struct click_api imported = {MessageBoxA, SetTimer, KillTimer, FindWindowA, GetDlgItem, GetWindowRect};
    return run_boxes(&imported);
}
