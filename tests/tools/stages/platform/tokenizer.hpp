// A file of the platform layer whose name a file of the engine has.
#pragma once
