/* The kernel's memory leak detector, absent in user space. */
#pragma once
#define kmemleak_not_leak(pointer) ((void)(pointer))
