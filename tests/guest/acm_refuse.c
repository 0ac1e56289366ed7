/* The test ACM driver of kind REFUSE (see msacm32_driver.h). */
#define DRIVER_REFUSE 1
#include "msacm32_driver.h"
