// The librtmp functions this layer calls, opening librtmp (and the TLS libraries it brings in)
// at the first call: only a live stream reaches them, never a start of the program.
#include <lateload/lateload.h>

#include <librtmp/log.h>
#include <librtmp/rtmp.h>

// Fixes the library's name for the whole list, so an entry gives just the return type, name,
// parameters and arguments. The last two are each in parentheses, because bare commas would split
// them into separate macro arguments.
#define KELO_RTMP_FUNCTION(ret, name, params, args) KELO_LATE_FUNCTION("librtmp.so.1", ret, name, params, args)

// The entries match the librtmp functions that srs_rtmp.cpp calls, and their types have to agree
// with the librtmp headers included above. RTMPPacket_IsReady, also used there, is a macro of
// those headers and needs no entry.
KELO_RTMP_FUNCTION(void, RTMPPacket_Reset, (RTMPPacket * packet), (packet))
KELO_RTMP_FUNCTION(int, RTMPPacket_Alloc, (RTMPPacket * packet, uint32_t size), (packet, size))
KELO_RTMP_FUNCTION(void, RTMPPacket_Free, (RTMPPacket * packet), (packet))
KELO_RTMP_FUNCTION(int, RTMP_SetupURL, (RTMP * rtmp, char* url), (rtmp, url))
KELO_RTMP_FUNCTION(int, RTMP_Connect0, (RTMP * rtmp, struct sockaddr* address), (rtmp, address))
KELO_RTMP_FUNCTION(int, RTMP_Connect1, (RTMP * rtmp, RTMPPacket* packet), (rtmp, packet))
KELO_RTMP_FUNCTION(int, RTMP_ReadPacket, (RTMP * rtmp, RTMPPacket* packet), (rtmp, packet))
KELO_RTMP_FUNCTION(int, RTMP_SendPacket, (RTMP * rtmp, RTMPPacket* packet, int queue), (rtmp, packet, queue))
KELO_RTMP_FUNCTION(int, RTMP_IsConnected, (RTMP * rtmp), (rtmp))
KELO_RTMP_FUNCTION(int, RTMP_Socket, (RTMP * rtmp), (rtmp))
KELO_RTMP_FUNCTION(int, RTMP_ConnectStream, (RTMP * rtmp, int seekTime), (rtmp, seekTime))
KELO_RTMP_FUNCTION(int, RTMP_ClientPacket, (RTMP * rtmp, RTMPPacket* packet), (rtmp, packet))
KELO_RTMP_FUNCTION(void, RTMP_Init, (RTMP * rtmp), (rtmp))
KELO_RTMP_FUNCTION(void, RTMP_Close, (RTMP * rtmp), (rtmp))
KELO_RTMP_FUNCTION(RTMP*, RTMP_Alloc, (void), ())
KELO_RTMP_FUNCTION(void, RTMP_Free, (RTMP * rtmp), (rtmp))
KELO_RTMP_FUNCTION(void, RTMP_EnableWrite, (RTMP * rtmp), (rtmp))
KELO_RTMP_FUNCTION(int, RTMP_LibVersion, (void), ())
KELO_RTMP_FUNCTION(void, RTMP_LogSetLevel, (RTMP_LogLevel level), (level))
