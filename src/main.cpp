#include "app.h"

int main() {
  quillet::run();
}
