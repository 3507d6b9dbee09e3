// SPDX-License-Identifier: MIT
/* KEYBOX_API marks the library's public declarations (keybox.h,
 * keybox_c.h): the only names the shared library exports, since everything
 * else in it is built with hidden visibility. Plain C, so keybox_c.h can
 * include it. */
#ifndef KEYBOX_EXPORT_H_
#define KEYBOX_EXPORT_H_

#if defined(KEYBOX_STATIC_HIDDEN) && (defined(__GNUC__) || defined(__clang__))
/* A static keybox built with KEYBOX_STATIC_HIDDEN=ON: its calls stay inside
 * the shared object or program that links it and are never exported. */
#define KEYBOX_API __attribute__((visibility("hidden")))
#elif defined(__GNUC__) || defined(__clang__)
#define KEYBOX_API __attribute__((visibility("default")))
#else
#define KEYBOX_API
#endif

#endif /* KEYBOX_EXPORT_H_ */
