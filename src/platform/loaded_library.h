#pragma once
// Functions of a shared library that another part of the process has
// loaded (the display's client library, which the toolkit loads for the
// display in use): the program does not link such a library itself.

// The address of `name` in `library` (its file name, "libxcb.so.1"), or
// null when that library is not loaded or has no such symbol. The library
// stays loaded for as long as the address may be used. Any thread.
void* LoadedLibrarySymbol(const char* library, const char* name);

// The same, as a pointer to a function of type Fn.
template <class Fn>
Fn LoadedLibraryFunction(const char* library, const char* name)
{
    return reinterpret_cast<Fn>(LoadedLibrarySymbol(library, name));
}
