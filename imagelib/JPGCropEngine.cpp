#include "imagelib/JPGCrop.h"
