/* Card reader library: the functions the program imports from the reader's vendor library.
   All arguments and results are 32-bit signed integers unless stated otherwise. */
#ifndef VEKIDCARDAPI_H
#define VEKIDCARDAPI_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define VEK_API __declspec(dllimport)
#define VEK_CALL __stdcall
#else
#define VEK_API __attribute__((visibility("default")))
#define VEK_CALL
#endif

/* The card record the library fills in Vek_ReadFPMsg: 547 bytes, packed, GBK text. */
#pragma pack(push, 1)
typedef struct CardData {
    char Name[32];
    char Sex[6];
    char Nation[20];
    char Born[18];
    char Address[72];
    char IDCardNo[38];
    char GrantDept[32];
    char UsefulLifeBegin[18];
    char UsefulLifeEnd[18];
    char Reserved[38];
    char PhotoFile[255];
} CardData;
#pragma pack(pop)

/* 0 when no reader is attached, otherwise the port at which one answers. */
VEK_API int VEK_CALL Vek_FindReader(void);
/* 0 when the port is open and the reader answers; otherwise a status code. */
VEK_API int VEK_CALL Vek_OpenPort(int port);
VEK_API int VEK_CALL Vek_ClosePort(int port);
VEK_API int VEK_CALL Vek_GetCOMBaud(int port, unsigned int* baud);
VEK_API int VEK_CALL Vek_SetCOMBaud(int port, unsigned int currentBaud, unsigned int newBaud);
/* buffer: 200 bytes, receives a NUL-terminated identifier. Called on a closed port with ifOpen = 1. */
VEK_API int VEK_CALL Vek_GetSAMIDToStr(int port, char* buffer, int ifOpen);
/* out: 4 bytes. 0 when a card lies in the field. */
VEK_API int VEK_CALL Vek_StartFindIDCard(int port, unsigned char* out, int ifOpen);
/* out: 8 bytes. 0 when the card is selected. */
VEK_API int VEK_CALL Vek_SelectIDCard(int port, unsigned char* out, int ifOpen);
/* fpPath: 256 bytes, receives the path of the card's fingerprint block or stays empty. */
VEK_API int VEK_CALL Vek_ReadFPMsg(int port, int ifOpen, CardData* card, char* fpPath);
/* buffer: 280 bytes of UTF-16LE additional address text, in segments of 70 bytes. */
VEK_API int VEK_CALL Vek_ReadNewAppMsg(int port, unsigned char* buffer, int* length, int ifOpen);
VEK_API int VEK_CALL Vek_USBHIDSendSound(int port, unsigned char code);
VEK_API int VEK_CALL Vek_USBHIDControlLED(int port, unsigned char code);

#ifdef __cplusplus
}
#endif

#endif
