/* The overspeed guard's rule, shared by its C and C++ modules: above the limit the guard applies
   the emergency brake and lights its indicator until the train is below the limit with power off;
   panel element 31 shows the speed in whole km/h. */
#ifndef GUARD_H
#define GUARD_H

#ifndef GUARD_INDICATOR
#define GUARD_INDICATOR 30
#endif
#define GUARD_SPEED_ELEMENT 31
#define GUARD_LIMIT_KMH 80.0f

#endif
