/* Fingerprint algorithm library: the functions the program imports. Scanner type, finger
   code and flag are unsigned bytes; other numbers are 32-bit ints. Results: 1 for success
   unless stated (FP_Begin: greater than 0). */
#ifndef ID_FPR_H
#define ID_FPR_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define FPR_API __declspec(dllimport)
#define FPR_CALL __stdcall
#else
#define FPR_API __attribute__((visibility("default")))
#define FPR_CALL
#endif

FPR_API int FPR_CALL FP_Begin(void);
FPR_API int FPR_CALL FP_End(void);
/* score: quality 0-100 of a 256 x 360 image. */
FPR_API int FPR_CALL FP_GetQualityScore(unsigned char* image, unsigned char* score);
/* feature: 512 bytes; byte 4 a flag, byte 5 the finger code. */
FPR_API int FPR_CALL FP_FeatureExtract(unsigned char scannerType, unsigned char fingerCode, unsigned char* image,
                                       unsigned char* feature);
FPR_API int FPR_CALL FP_FeatureMatch(unsigned char* featureA, unsigned char* featureB, float* similarity);
FPR_API int FPR_CALL FP_ImageMatch(unsigned char* image, unsigned char* feature, float* similarity);
/* compressed: 21480 bytes; message: 256 bytes. */
FPR_API int FPR_CALL FP_Compress(unsigned char scannerType, unsigned char featureFlag, unsigned char fingerCode,
                                 unsigned char* image, int compressRatio, unsigned char* compressed, char* message);
/* image: 93238 bytes; message: 256 bytes. */
FPR_API int FPR_CALL FP_Decompress(unsigned char* compressed, unsigned char* image, char* message);
FPR_API int FPR_CALL FP_GenFeatureFromEmpty1(unsigned char scannerType, unsigned char fingerCode,
                                             unsigned char* feature);

#ifdef __cplusplus
}
#endif

#endif
