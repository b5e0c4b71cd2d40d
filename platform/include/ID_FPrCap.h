/* Fingerprint scanner library: the capture functions the program imports.
   Results: 1 for success unless stated; numbers are 32-bit ints. */
#ifndef ID_FPRCAP_H
#define ID_FPRCAP_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define FPCAP_API __declspec(dllimport)
#define FPCAP_CALL __stdcall
#else
#define FPCAP_API __attribute__((visibility("default")))
#define FPCAP_CALL
#endif

FPCAP_API int FPCAP_CALL LIVESCAN_Init(void);
FPCAP_API int FPCAP_CALL LIVESCAN_Close(void);
/* desc: 1024 bytes, receives the scanner description; its first byte is the scanner type. */
FPCAP_API int FPCAP_CALL LIVESCAN_GetDesc(char* desc);
FPCAP_API int FPCAP_CALL LIVESCAN_BeginCapture(int channel);
/* raw: receives one 256 x 360 image, one byte a pixel, top row first. */
FPCAP_API int FPCAP_CALL LIVESCAN_GetFPRawData(int channel, unsigned char* raw);
/* info: 256 bytes, receives the text of an error code. */
FPCAP_API int FPCAP_CALL LIVESCAN_GetErrorInfo(int errorCode, char* info);
FPCAP_API int FPCAP_CALL LIVESCAN_EndCapture(int channel);

#ifdef __cplusplus
}
#endif

#endif
