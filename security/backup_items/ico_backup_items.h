// The backup area of the operator items, as the secure store's start-up
// check reads it. Stand-in until the update agent provides the area: it
// reports the area unreadable, unless a test has supplied an image.
//
// An image is a run of items, each four 32-bit words (the second the data
// length) followed by its data; the next item starts after the sum of the
// first three words.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define ICO_BACKUP_UNREADABLE (-1)
#define ICO_BACKUP_INVALID (-2)

// Reads the area into buffer (size bytes) and checks its items: 0 with the
// item count and the offset of the first item, or a negative code.
int ico_backup_items_read(uint8_t *buffer, uint32_t size, uint32_t *count, uint32_t *first);

// Test seam: the image the area holds (null: unreadable again). Copied.
void ico_backup_items_set_image(const uint8_t *image, size_t length);
