#include "llm_swap/model_slot.hpp"

#include <gtest/gtest.h>
