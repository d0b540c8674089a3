/* A module without a version note. */
int plain_module_answer(void) {
  return 7;
}
