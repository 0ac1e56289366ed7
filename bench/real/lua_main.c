/*
 * Driver of the Lua benchmarks: runs one script embedded at build time (LUA_SCRIPT names
 * the generated header holding it) in a state with the base, string, math, table and
 * coroutine libraries, and prints what the script returns as its one result line.
 */
#include <stdio.h>
#include <string.h>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

#include "rt_sys.h"

#include LUA_SCRIPT

int bench_main(int argc, char **argv)
{
    static const luaL_Reg libraries[] = {
        {LUA_GNAME, luaopen_base},     {LUA_STRLIBNAME, luaopen_string}, {LUA_MATHLIBNAME, luaopen_math},
        {LUA_TABLIBNAME, luaopen_table}, {LUA_COLIBNAME, luaopen_coroutine},
    };
    lua_State *L = luaL_newstate();
    size_t i;
    const char *result;
    if (L == NULL) {
        fputs("lua: no state\n", stderr);
        return 1;
    }
    for (i = 0; i < sizeof libraries / sizeof libraries[0]; ++i) {
        luaL_requiref(L, libraries[i].name, libraries[i].func, 1);
        lua_pop(L, 1);
    }
    if (luaL_loadbuffer(L, (const char *)lua_script, sizeof lua_script - 1, lua_script_name) != LUA_OK ||
        lua_pcall(L, 0, 1, 0) != LUA_OK) {
        fprintf(stderr, "lua: %s\n", lua_tostring(L, -1));
        return 1;
    }
    result = lua_tostring(L, -1);
    if (result == NULL) {
        fputs("lua: the script returned no result\n", stderr);
        return 1;
    }
    fwrite(result, 1, strlen(result), stdout);
    fputs("\n", stdout);
    lua_close(L);
    return 0;
}
