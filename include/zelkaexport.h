/* Export conventions shared by every public header of libZelkaClient.
 *
 * The library is built with hidden visibility; ZELKA_EXPORT is the one mark
 * that puts a function into the shared library's dynamic symbol table. Every
 * exported function has C linkage. This header compiles as C99 and as C++. */
#ifndef ZELKA_ZELKAEXPORT_H
#define ZELKA_ZELKAEXPORT_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#define ZELKA_EXPORT __declspec(dllexport)
#else
#define ZELKA_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define ZELKA_EXTERN_C_BEGIN extern "C" {
#define ZELKA_EXTERN_C_END }
#else
#define ZELKA_EXTERN_C_BEGIN
#define ZELKA_EXTERN_C_END
#endif

/* Counted sizes handed out by the library: unsigned 64-bit. */
typedef size_t JexSizeT;

/* The framework's string; callbacks hand text out as a pointer to one, read
 * with the ...CStr accessors. Its layout is private to the library. */
struct JexString;
typedef struct JexString JexString;

/* The handle an API object is handed out in (a shared reference to the
 * object); its layout is private to the library. A handle from a construct
 * or copy export stays the application's until its destruct; after that,
 * passed again (even once another object has taken its place), it is
 * refused like no handle at all, as are another kind's handle and a second
 * destruct, each with a logged reason. A handle a callback or a vector
 * lends is valid only until the callback returns or the vector changes. */
struct JexSharedPtr;
typedef struct JexSharedPtr JexSharedVoidPtr;

/* A vector of T inside a record or handed to a callback: read it with the
 * Get...ArrayNative export named after the field or parameter. In C each
 * element type has its own incomplete vector type; in C++ it is the
 * library's own vector template, so both see one symbol. */
#ifdef __cplusplus
template <typename T>
struct JexVector;
#define ZELKA_VECTOR(T) JexVector<T>
#else
#define ZELKA_VECTOR(T) struct JexVector_##T
#endif

#endif
