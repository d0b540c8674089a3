/* A C program on the three installed native libraries, built with their pkg-config files:
 * prints the toolkit's default driver directory, which must be the installed one. */
#include <stdio.h>

#include "zeldfltn/zeldfltn.h"
#include "zelmdln/zelmdln.h"
#include "zeltiffn/zeltiffn.h"

int main(void) {
  char directory[4096];
  ZELIFENV environment = 0;
  int32_t page = 0;
  if (ZeldfltInit() < 0 || ZelDrvGetDefaultDirectory(directory, (int32_t)sizeof directory) < 0) {
    fprintf(stderr, "no default driver directory\n");
    return 1;
  }
  if (ZelIFEnvNew(&environment) < 0 || ZelIFEnvFree(environment) < 0) {
    fprintf(stderr, "no image-file environment\n");
    return 1;
  }
  if (ZelmInitialize() < 0 || ZelmPageNew(&page) < 0 || ZelmPageFree(page) < 0) {
    fprintf(stderr, "no image page\n");
    return 1;
  }
  printf("%s\n", directory);
  return 0;
}
