// The machine-dependent part of the JNI header for the 32-bit Windows flavour: the natives are exported
// from the DLL with the standard calling convention of Windows APIs, and the three JNI types whose size is
// up to the platform are pinned to their JNI widths.
#ifndef STOR_JNI_MD_H_
#define STOR_JNI_MD_H_

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef int jint;
typedef long long jlong;
typedef signed char jbyte;

#endif
