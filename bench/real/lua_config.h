/* Included before every Lua source: the string-hash seed is fixed, so that every build
   (and every run) hashes alike; Lua's default takes it from the time and addresses. */
#define luai_makeseed(L) 0u
