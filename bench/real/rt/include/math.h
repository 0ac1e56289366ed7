/*
 * Declares the double and float math functions and takes the special values and classification
 * tests from compiler builtins.
 */
#ifndef RT_MATH_H
#define RT_MATH_H
#define HUGE_VAL (__builtin_huge_val())
#define HUGE_VALF (__builtin_huge_valf())
#define INFINITY (__builtin_inff())
#define NAN (__builtin_nanf(""))
/* The builtin accepts either float or double, and stays a real test where x != x might be folded
   away. */
#define isnan(x) __builtin_isnan(x)
#define isinf(x) __builtin_isinf(x)
double floor(double x);
double ceil(double x);
double fabs(double x);
double fmod(double x, double y);
double sqrt(double x);
double pow(double x, double y);
double exp(double x);
double log(double x);
double log2(double x);
double log10(double x);
double sin(double x);
double cos(double x);
double tan(double x);
double asin(double x);
double acos(double x);
double atan(double x);
double atan2(double y, double x);
double ldexp(double x, int exponent);
double frexp(double x, int *exponent);
/* The float forms compute in double and round the result once. */
float floorf(float x);
float ceilf(float x);
float fabsf(float x);
float sqrtf(float x);
float powf(float x, float y);
float expf(float x);
float logf(float x);
float sinf(float x);
float cosf(float x);
float fmodf(float x, float y);
#endif
