/* Native code that calls back through plain function pointers, the way the native
 * libraries call the closures handed to them. */
#include <stdint.h>

typedef int32_t (*MessageCallback)(int32_t message, intptr_t param1, intptr_t param2);
typedef void (*NotifyCallback)(void* context, uint16_t code);
typedef int8_t (*NarrowCallback)(uint8_t value);
typedef double (*MixedCallback)(int64_t a, float b, double c, char* d);

int32_t c_call_message(MessageCallback callback, int32_t message, intptr_t p1, intptr_t p2) {
  return callback(message, p1, p2);
}

void c_call_notify(NotifyCallback callback, void* context, uint16_t code) {
  callback(context, code);
}

/* Widens the narrow result as C does, which shows whether it arrived sign-extended. */
int32_t c_call_narrow(NarrowCallback callback, uint8_t value) {
  return (int32_t)callback(value);
}

double c_call_mixed(MixedCallback callback, int64_t a, float b, double c, char* d) {
  return callback(a, b, c, d);
}
