/* Marks the few symbols a module exports; everything else is hidden. */
#ifndef ICV_EXPORT_H
#define ICV_EXPORT_H

#define ICV_EXPORT __attribute__((visibility("default")))

#endif
