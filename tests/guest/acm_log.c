/* The test ACM driver of kind LOG (see msacm32_driver.h). */
#define DRIVER_LOG 1
#include "msacm32_driver.h"
