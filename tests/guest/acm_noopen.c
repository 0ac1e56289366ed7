/* The test ACM driver of kind NOOPEN (see msacm32_driver.h). */
#define DRIVER_NOOPEN 1
#include "msacm32_driver.h"
