/* Stands in for the brightness framework in tests: the two functions the
   brightness code looks up, and a setter through which a test decides what
   they answer. */
#include <stdint.h>

static float level = 0.5f;
static int32_t answer = 0;
static uint32_t last_display = 0;

void fake_answer(float value, int32_t status) {
  level = value;
  answer = status;
}

uint32_t fake_last_display(void) { return last_display; }
float fake_level(void) { return level; }

int32_t DisplayServicesGetBrightness(uint32_t display, float* value) {
  last_display = display;
  if (answer == 0) *value = level;
  return answer;
}

int32_t DisplayServicesSetBrightness(uint32_t display, float value) {
  last_display = display;
  if (answer == 0) level = value;
  return answer;
}
