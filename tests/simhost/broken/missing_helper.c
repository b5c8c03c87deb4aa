/* The library needs_helper.c links with, built into a folder of its own. */
#if defined(_WIN32)
__declspec(dllexport)
#endif
    int missing_helper_value(void) {
    return 0;
}
