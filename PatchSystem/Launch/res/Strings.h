/* The launcher's string table: numbers and Korean texts. Shared by the Windows resource script
   and the POSIX table, so both carry the same texts. UTF-8. */
#pragma once

#define IDS_SOCKETS_INIT_FAILED 103
#define IDS_ALREADY_RUNNING 105

#define TEXT_SOCKETS_INIT_FAILED "Windows 소켓을 초기화하지 못했습니다."
#define TEXT_ALREADY_RUNNING "이미 실행중입니다."
