// osfile_export.h - symbol visibility for the osfile libraries. Both libraries
// are built with hidden visibility; only what carries these macros is exported.
#ifndef OSFILE_INC_OSFILE_EXPORT_H
#define OSFILE_INC_OSFILE_EXPORT_H

#define OSFILE_API __attribute__((visibility("default")))
#define TARQ_SUITE_API __attribute__((visibility("default")))

#endif  // OSFILE_INC_OSFILE_EXPORT_H
