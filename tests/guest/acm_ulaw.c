/* The test ACM driver of kind ULAW (see msacm32_driver.h). */
#define DRIVER_ULAW 1
#include "msacm32_driver.h"
